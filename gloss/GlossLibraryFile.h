#pragma once
#include <string>

namespace gloss {

// Folder of the library's own file, with its trailing '/'; empty when the
// loader cannot tell.
std::string LibraryFolder();

// The entry of folder whose name equals fileName when letter case is
// ignored, as a full path: the exact spelling first, then the first match in
// name order. Empty when there is none.
std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName);

// True when module is the handle the dynamic loader gave out for this library.
bool IsLibraryHandle(const void* module);

} // namespace gloss
