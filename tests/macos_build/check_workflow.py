#!/usr/bin/env python3
"""Reads the macOS workflow with a YAML parser and checks what a first real run on a Mac relies
on: check_workflow.py WORKFLOW.yml. One line per check, "ok - WHAT" or "not ok - WHAT: WHY";
the exit status is 1 when any failed.
"""
import sys

import yaml

RUNNERS = {"macos-14", "macos-15", "macos-15-intel"}


def main():
    failures = []

    def check(what, problem):
        print(f"not ok - {what}: {problem}" if problem else f"ok - {what}")
        if problem:
            failures.append(what)

    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            workflow = yaml.safe_load(f)
    except (OSError, yaml.YAMLError) as e:
        check("the workflow parses", str(e))
        return 1
    check("the workflow parses", None if isinstance(workflow, dict) else "not a mapping")
    if failures:
        return 1

    # YAML 1.1 reads the bare key `on` as true.
    triggers = workflow.get("on", workflow.get(True))
    check("it runs on push and by hand",
          None if isinstance(triggers, dict) and {"push", "workflow_dispatch"} <= set(triggers)
          else f"triggers {triggers!r}")

    jobs = workflow.get("jobs") or {}
    check("it has one job", None if len(jobs) == 1 else f"jobs {list(jobs)}")
    job = next(iter(jobs.values()), {}) or {}
    runners = (((job.get("strategy") or {}).get("matrix") or {}).get("runner")) or []
    check("its runners are the Apple silicon and Intel images",
          None if set(runners) == RUNNERS and len(runners) == len(RUNNERS) else f"runners {runners}")
    check("each job runs on its matrix runner",
          None if job.get("runs-on") == "${{ matrix.runner }}" else f"runs-on {job.get('runs-on')!r}")
    check("one runner's failure does not cancel the others",
          None if (job.get("strategy") or {}).get("fail-fast") is False else "fail-fast is not false")

    steps = job.get("steps") or []
    check("every step is a mapping that uses an action or runs a command",
          None if steps and all(isinstance(s, dict) and ("uses" in s) != ("run" in s) for s in steps)
          else "a step has neither or both of uses and run")
    steps = [s for s in steps if isinstance(s, dict)]
    uses = [s["uses"] for s in steps if "uses" in s]
    check("every action is pinned to a version",
          None if all("@" in u and u.split("@")[1] for u in uses) else f"uses {uses}")
    check("it checks the repository out first",
          None if steps and str(steps[0].get("uses", "")).startswith("actions/checkout@")
          else "the first step is not actions/checkout")
    runs = [str(s.get("run", "")).strip() for s in steps]
    check("it runs make test", None if "make test" in runs else f"commands {runs}")

    make_test = runs.index("make test") if "make test" in runs else len(steps)
    checks = [i for i, r in enumerate(runs) if i > make_test and "check_app.py" in r and "build/Quorvane.app" in r
              and steps[i].get("if") == "always()" and steps[i].get("id")]
    check("it checks the built app after make test, even when a test failed",
          None if checks else "no always() step with an id runs check_app.py on build/Quorvane.app")
    passed = f"always() && steps.{steps[checks[0]]['id']}.outcome == 'success'" if checks else None
    uploads = [i for i, s in enumerate(steps) if str(s.get("uses", "")).startswith("actions/upload-artifact@")]
    packs = [i for i, r in enumerate(runs) if checks and i > checks[0] and any(
        "tar " in line and "Quorvane.app" in line and "quorvane-cli" in line for line in r.splitlines())]
    app_uploaded = [i for i in uploads
                    if any(str((steps[i].get("with") or {}).get("path", "")) in runs[p] for p in packs)
                    and steps[i].get("if") == passed]
    check("it uploads the built app only when that check passed",
          None if packs and app_uploaded and all(steps[p].get("if") == passed for p in packs)
          else "no step packs build/Quorvane.app for an upload of it on the check's success alone")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
