// A saved e-mail as plain text: who it is from and to, its subject and date,
// then its readable body. Transfer encodings (quoted-printable, base64) and
// the declared character sets are decoded before the text is read; of a
// message sent in several forms the plain one is taken, of a message in
// several parts every text part, a web page part read as its text. Headers
// written in encoded words read as the words.
#ifndef ORVANE_DOCTEXT_EMAIL_H_
#define ORVANE_DOCTEXT_EMAIL_H_

#include <string>
#include <string_view>

namespace orvane::doctext {

// A file that does not begin with headers is read as plain text. Parts
// nested deeper than a few levels and parts past the first few hundred are
// left out.
std::string EmailText(std::string_view message);

// Bytes of the named character set as UTF-8; a set this program does not know
// is read as UTF-8, and bytes that are not are dropped.
std::string DecodeCharset(std::string_view bytes, std::string_view charset);

// The transfer encodings, forgiving of line breaks and stray characters.
std::string DecodeQuotedPrintable(std::string_view text);
std::string DecodeBase64Lenient(std::string_view text);

// A header value with its encoded words ("=?utf-8?Q?Caf=C3=A9?=") decoded.
std::string DecodeHeaderWords(std::string_view value);

}  // namespace orvane::doctext

#endif  // ORVANE_DOCTEXT_EMAIL_H_
