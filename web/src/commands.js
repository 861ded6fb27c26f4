// The page's one command wrapper, the only way it reaches the back end. The shell installs
// window.quorvane.invoke before any page script runs; it resolves with the command's JSON
// result or rejects with its JSON error value.
export function invoke(command, args = {}) {
  return window.quorvane.invoke(command, args);
}
