// Documents built by the tests: PDFs from content streams (packed or not, one
// stream drawn many times), Word files from parts, and the fixtures on disk.
#ifndef ORVANE_DOCTEXT_TEST_FILES_H_
#define ORVANE_DOCTEXT_TEST_FILES_H_

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvane::doctext::testing {

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) + "/testdata/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string Deflate(const std::string& in) {
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  out.resize(size);
  return out;
}

struct PdfPage {
  std::string content{};   // drawn first
  std::string tail{};      // drawn last
  std::string repeated{};  // drawn `repeat` times in between: one stream object
  int repeat = 0;          // referenced that many times
  bool packed = true;      // FlateDecode
};

// A PDF whose pages draw the given content streams in Helvetica.
inline std::string BuildPdf(const std::vector<PdfPage>& pages) {
  // 1 catalog, 2 page tree, 3 font, then four objects per page: the page and
  // its three streams.
  std::vector<std::string> objs(3);
  std::string kids;
  auto stream = [](const std::string& text, bool packed) {
    std::string data = packed ? Deflate(text) : text;
    return "<< /Length " + std::to_string(data.size()) +
           (packed ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + data +
           "\nendstream";
  };
  for (const PdfPage& p : pages) {
    const size_t page = objs.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    std::string contents = "[" + std::to_string(page + 1) + " 0 R ";
    for (int k = 0; k < p.repeat; ++k)
      contents += std::to_string(page + 2) + " 0 R ";
    contents += std::to_string(page + 3) + " 0 R]";
    objs.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources "
        "<< /Font << /F1 3 0 R >> >> /Contents " +
        contents + " >>");
    objs.push_back(stream(p.content, p.packed));
    objs.push_back(stream(p.repeated, p.packed));
    objs.push_back(stream(p.tail, p.packed));
  }
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
            std::to_string(pages.size()) + " >>";
  objs[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offs;
  for (size_t i = 0; i < objs.size(); ++i) {
    offs.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out +=
      "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offs) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Text shown row by row down one page.
inline std::string TextRows(const std::vector<std::string>& rows) {
  std::string s = "BT /F1 11 Tf\n";
  int y = 800;
  for (const std::string& r : rows) {
    s += "1 0 0 1 60 " + std::to_string(y) + " Tm (" + r + ") Tj\n";
    y -= 14;
  }
  return s + "ET";
}

// A ZIP of the given entries, packed.
inline std::string BuildZip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* u, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(u)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, body] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline std::string WordXml(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
         "main\"><w:body>" +
         body + "</w:body></w:document>";
}

}  // namespace orvane::doctext::testing

#endif  // ORVANE_DOCTEXT_TEST_FILES_H_
