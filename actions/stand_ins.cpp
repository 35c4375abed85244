// Stand-ins for the prompt and the file list until their branches land: the
// paths stay as the command line gave them and nothing is listed.
#include "filelist/filelist.h"
#include "prompts/prompts.h"

namespace tallix {
void askPaths(std::int16_t, const char*, const char*) {}
void showFileList() {}
}  // namespace tallix
