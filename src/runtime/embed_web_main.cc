// Build tool: writes a C++ source that carries every file of a folder, for
// EmbeddedWebFiles(). Usage: embed_web <output.cc> <folder> <relative path>...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: embed_web <output.cc> <folder> <file>...\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Generated from the web/ folder at build time; do not edit.\n"
         "#include \"runtime/web_files.h\"\n\nnamespace orvane::runtime "
         "{\nnamespace {\n";
  std::ostringstream table;
  for (int i = 3; i < argc; ++i) {
    std::string rel = argv[i];
    std::ifstream in(std::string(argv[2]) + "/" + rel, std::ios::binary);
    if (!in) {
      std::cerr << "embed_web: cannot read " << rel << "\n";
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    out << "alignas(8) const unsigned char kFile" << i << "[] = {";
    char num[8];
    for (size_t k = 0; k < data.size(); ++k) {
      if (k % 24 == 0) out << "\n";
      std::snprintf(num, sizeof num, "%u,",
                    static_cast<unsigned char>(data[k]));
      out << num;
    }
    out << "0};\n";
    table << "    {\"" << rel
          << "\", std::string_view(reinterpret_cast<const char*>(kFile" << i
          << "), " << data.size() << ")},\n";
  }
  out << "}  // namespace\n\nconst httpserver::FileTree& EmbeddedWebFiles() {\n"
         "  static const httpserver::FileTree* tree = new "
         "httpserver::FileTree{{\n"
      << table.str()
      << "  }};\n  return *tree;\n}\n\n}  // namespace orvane::runtime\n";
  std::string text = out.str();
  // Rewrite only on change, so that an unchanged tree does not rebuild.
  std::ifstream old(argv[1], std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)),
                       std::istreambuf_iterator<char>());
  if (previous == text) return 0;
  std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
  f << text;
  return f ? 0 : 1;
}
