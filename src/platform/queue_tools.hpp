// What queue creation needs to know about the system before it asks for anything: whether the
// spooler answers and where its tools are. One definition per OS folder.
#pragma once

#include <string>

namespace tv::platform {

// Whether the spooler answers now (on Linux, whether a CUPS scheduler is up; a shop without one
// prints to its USB printer directly). Always true on Windows.
bool spoolerRunning();
// The full path of an installed program found on the search path or in the administrator's
// program folders (lpadmin lives there on Linux); empty when it is not installed. On Windows
// the name as given: its programs are found by the system.
std::string findProgram(const std::string& name);

} // namespace tv::platform
