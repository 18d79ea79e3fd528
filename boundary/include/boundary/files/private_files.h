#pragma once
// Files that belong to one user only (the registry store, the diagnostic log): folders made for
// them, and the descriptors they are opened as.
#include <string>

#include "boundary/files/file_descriptor.h"

namespace boundary {

// Creates `folder` and whichever of its parents are missing, each new one 0700 (a umask can only
// narrow that). 0 when the folder is there afterwards (what is there is not looked at: callers
// open it with O_NOFOLLOW and check it), else the errno of the step that failed.
int CreatePrivateFolders(const std::string& folder);

}  // namespace boundary
