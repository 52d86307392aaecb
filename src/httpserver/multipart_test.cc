// Form uploads cut into their parts.
#include "httpserver/multipart.h"

#include <gtest/gtest.h>

namespace orvane::httpserver {
namespace {

// Covers a preamble, header names in either case, a quoted boundary, escaped quotes in a file
// name, and boundary-like text inside a part. "--XyZ-not-the-end" follows a line end but continues
// with "-n", so it has to stay in the file's body.
TEST(MultipartTest, PartsNamesAndFiles) {
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"docType\"\r\n\r\n"
      "task\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"file\"; "
      "filename=\"a \\\"b\\\".csv\"\r\n"
      "Content-Type: text/csv\r\n\r\n"
      "x,y\r\n1,2\r\n--XyZ-not-the-end\r\n"
      "--XyZ--\r\n";
  auto form = ParseMultipart("multipart/form-data; boundary=\"XyZ\"", body);
  ASSERT_TRUE(form.has_value()) << form.error().message();
  ASSERT_EQ(form->parts.size(), 2u);
  EXPECT_EQ(form->Value("docType"), "task");
  const FormPart* file = form->File("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "a \"b\".csv");
  EXPECT_EQ(file->content_type, "text/csv");
  EXPECT_EQ(file->body, "x,y\r\n1,2\r\n--XyZ-not-the-end");
  EXPECT_EQ(form->File("docType"), nullptr);
  EXPECT_FALSE(form->Value("missing").has_value());
}

TEST(MultipartTest, Refusals) {
  // In order, these fail on the media type, the missing boundary parameter, a body without the
  // delimiter, headers with no blank line after them, and a part that no boundary line closes.
  const std::pair<std::string, std::string> cases[] = {
      {"application/json", "{}"},
      {"multipart/form-data", "--a\r\n\r\nx\r\n--a--"},
      {"multipart/form-data; boundary=a", "nothing"},
      {"multipart/form-data; boundary=a", "--a\r\nContent-Disposition: x"},
      {"multipart/form-data; boundary=a",
       "--a\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nno end"},
  };
  for (const auto& [type, body] : cases) {
    auto form = ParseMultipart(type, body);
    EXPECT_FALSE(form.has_value()) << type << " " << body;
  }
  // With 100 bytes against a cap of 10, the read fails before the absent Content-Type is looked
  // at, hence kTooLarge and not kInvalidArgument.
  Request big("POST", "/", HeaderMap{}, std::string(100, 'x'));
  auto over = ReadMultipart(big, 10);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(base::ErrorKind::kTooLarge));
}

}  // namespace
}  // namespace orvane::httpserver
