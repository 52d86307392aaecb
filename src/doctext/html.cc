#include "doctext/html.h"

#include <gumbo.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace orvane::doctext {
namespace {

// Memory for one parse, handed out in large blocks and given back all at once.
// The parser's own clean-up walks the tree by recursion, which a page nested
// a few hundred thousand levels deep would take past the end of the stack;
// dropping the arena instead touches no node.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* b : blocks_) std::free(b);
  }

  void* Allocate(size_t n) {
    n = (n + 15) & ~size_t{15};
    if (n > kBlock / 4) return Own(n);
    if (left_ < n) {
      cursor_ = static_cast<char*>(Own(kBlock));
      if (cursor_ == nullptr) return nullptr;
      left_ = kBlock;
    }
    void* p = cursor_;
    cursor_ += n;
    left_ -= n;
    return p;
  }

  static void* Alloc(void* self, size_t n) {
    return static_cast<Arena*>(self)->Allocate(n);
  }
  static void Free(void*, void*) {}

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  void* Own(size_t n) {
    void* p = std::malloc(n);
    if (p != nullptr) blocks_.push_back(p);
    return p;
  }

  std::vector<void*> blocks_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
};

bool Skipped(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE ||
         tag == GUMBO_TAG_HEAD;
}

bool EndsWithLineBreak(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      return true;
    default:
      return false;
  }
}

// Where a table cell ends. Kept apart from the tabs of the page's own text
// until spaces have collapsed, so that cells stay separated by tabs.
constexpr char kCellEnd = '\x01';

// The text as the tags left it, before spaces and blank lines collapse.
std::string RawText(const GumboNode* root) {
  std::string out;
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector* children = nullptr;
    if (f.node->type == GUMBO_NODE_DOCUMENT) {
      children = &f.node->v.document.children;
    } else if (f.node->type == GUMBO_NODE_ELEMENT ||
               f.node->type == GUMBO_NODE_TEMPLATE) {
      children = &f.node->v.element.children;
    }
    if (children != nullptr && f.next < children->length) {
      const auto* child = static_cast<const GumboNode*>(children->data[f.next]);
      ++f.next;
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          for (const char* c = child->v.text.text; *c != '\0'; ++c) {
            if (*c != kCellEnd) out.push_back(*c);
          }
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboTag tag = child->v.element.tag;
          if (Skipped(tag)) break;
          if (tag == GUMBO_TAG_BR) out.push_back('\n');
          stack.push_back({child, 0});
          break;
        }
        default:
          break;
      }
      continue;
    }
    if (f.node->type == GUMBO_NODE_ELEMENT ||
        f.node->type == GUMBO_NODE_TEMPLATE) {
      const GumboTag tag = f.node->v.element.tag;
      if (EndsWithLineBreak(tag)) {
        out.push_back('\n');
      } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
        out.push_back(kCellEnd);
      }
    }
    stack.pop_back();
  }
  return out;
}

bool SpaceRun(std::string_view s, size_t i, size_t* width) {
  if (s[i] == ' ' || s[i] == '\t' || s[i] == kCellEnd) {
    *width = 1;
    return true;
  }
  if (s.substr(i, 2) == "\xC2\xA0") {
    *width = 2;
    return true;
  }
  return false;
}

// Each run of spaces, tabs and no-break spaces becomes one space, or one tab
// where a table cell ends in it.
std::string CollapseSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t w = 0;
    if (SpaceRun(s, i, &w)) {
      bool cell = false;
      while (i < s.size() && SpaceRun(s, i, &w)) {
        cell = cell || s[i] == kCellEnd;
        i += w;
      }
      out.push_back(cell ? '\t' : ' ');
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

bool AsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Each line feed followed by any white space and one or more line feeds
// becomes one line feed.
std::string CollapseBlankLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\n') {
      out.push_back(s[i++]);
      continue;
    }
    // The longest stretch of white space after this line feed that ends in a
    // line feed is swallowed.
    size_t j = i + 1, last_nl = std::string_view::npos;
    while (j < s.size() && AsciiSpace(s[j])) {
      if (s[j] == '\n') last_nl = j;
      ++j;
    }
    out.push_back('\n');
    i = last_nl == std::string_view::npos ? i + 1 : last_nl + 1;
  }
  return out;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::Alloc;
  options.deallocator = &Arena::Free;
  options.userdata = &arena;
  options.max_errors = 0;
  GumboOutput* parsed =
      gumbo_parse_with_options(&options, html.data(), html.size());
  // The output lives in the arena and goes with it.
  return CollapseBlankLines(CollapseSpaces(RawText(parsed->document)));
}

}  // namespace orvane::doctext
