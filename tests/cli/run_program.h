// Runs a program to completion with its standard output and error captured apart.
#pragma once

#include <string>
#include <vector>

namespace qvn::testing {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out;
  std::string err;
};

// `stdin_path` is opened as the program's standard input.
ProgramRun run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::string &stdin_path = "/dev/null");

// Starts a program that runs beside the test, its standard output and error going to files;
// wait_for_program answers its status as ProgramRun::status does.
int start_program(const std::string &path, const std::vector<std::string> &args,
                  const std::string &out_path, const std::string &err_path,
                  const std::string &stdin_path = "/dev/null");
int wait_for_program(int pid);

std::vector<std::string> split_lines(const std::string &text);
std::string read_file(const std::string &path);

}  // namespace qvn::testing
