#pragma once
// The e-mail that asks for a song the search did not find: a mailto URL to the support address
// with a subject (the request text, a space and the locale identifier) and a body.

#include <optional>
#include <string>

namespace songs {

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") as %XX, so that
// "&", "=", "+", ";", spaces, line breaks and non-Latin letters survive as one query value.
std::string percentEncodedQueryValue(const std::string& text);

// "mailto:" + address + "?subject=" + encoded (subject + " " + locale) + "&body=" + encoded body;
// none when the address is no single plain address (empty, without "@", or with characters that
// would change the URL: white space, "?", "&", "/", "#", "%", ":").
std::optional<std::string> makeSongRequestURL(const std::string& subject, const std::string& body,
                                              const std::string& localeIdentifier,
                                              const std::string& supportEmail);

// The support address the request goes to: the "supportEmail" setting (empty without one).
std::string songRequestAddress();

}  // namespace songs
