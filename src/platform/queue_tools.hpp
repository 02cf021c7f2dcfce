// What queue creation needs to know about the system before it asks for anything: where its
// tools are (whether the spooler answers is in platform/session.hpp). One definition per OS folder.
#pragma once

#include <string>

namespace tv::platform {

// The full path of an installed program found on the search path or in the administrator's
// program folders (lpadmin lives there on Linux); empty when it is not installed. On Windows
// the name as given: its programs are found by the system.
std::string findProgram(const std::string& name);

} // namespace tv::platform
