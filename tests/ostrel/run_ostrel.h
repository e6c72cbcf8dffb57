// Runs ostrel-sim as a process in the working directory (the test's package
// directory) against a fleet file, and gives back what it printed and its
// exit status.
#pragma once

#include <string>
#include <vector>

namespace ostreltest {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1; // the exit status; -1 when the process did not exit
    bool hung = false; // outlived its limit and was killed; the run's test has failed
};

// The fleet file is written to "fleet.json" in the working directory.
Outcome RunOstrel(const std::vector<std::string> &args, const std::string &fleet_json = R"({"adapters":[]})");
// Another program (the real ostrel) with the same capture.
Outcome RunProgram(const std::string &program, const std::vector<std::string> &args);

void WriteFile(const std::string &path, const std::string &text);

} // namespace ostreltest
