// The front-end files of the web/ folder, embedded when the program was built.
#ifndef ORVANE_RUNTIME_WEB_FILES_H_
#define ORVANE_RUNTIME_WEB_FILES_H_

#include "httpserver/file_tree.h"

namespace orvane::runtime {

const httpserver::FileTree& EmbeddedWebFiles();

}  // namespace orvane::runtime

#endif  // ORVANE_RUNTIME_WEB_FILES_H_
