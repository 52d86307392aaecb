// A read-only tree of files held in memory: the front-end carried inside the
// program, or a tree a test builds.
#ifndef ORVANE_HTTPSERVER_FILE_TREE_H_
#define ORVANE_HTTPSERVER_FILE_TREE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvane::httpserver {

struct FileTree {
  // Relative path ("js/app.js") → content. The bytes must outlive the tree.
  std::map<std::string, std::string_view, std::less<>> files;

  const std::string_view* Find(std::string_view name) const {
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
  }
  // True when some file lies below `name` ("js" for "js/app.js").
  bool IsDir(std::string_view name) const {
    std::string prefix = std::string(name) + "/";
    auto it = files.lower_bound(prefix);
    return it != files.end() && it->first.starts_with(prefix);
  }
};

}  // namespace orvane::httpserver

#endif  // ORVANE_HTTPSERVER_FILE_TREE_H_
