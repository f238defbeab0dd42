// The portal's server information: the request address built from the page address (the server
// key found with a regular expression, an optional "{sign}" digest) and its JSON answer, read
// into the run state's server information (current server, the server lists, the logoff address
// and the values of the title-bar items).
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// Answers above this size are discarded unread.
inline constexpr _dword _SERVERINFO_MAX_ANSWER = 1u << 20;

// The value of the first "<key>=<word characters>" in source (key taken literally; word
// characters are ASCII letters, digits and '_'), else the same for altKey, else "" (an empty key
// never matches). With a
// signature template, a value that does not start with "S" gets one in front.
String ServerKeyValue(StringPtr source, StringPtr key, StringPtr altKey, StringPtr signTemplate);
// The "{sign}" text: the digest of the template's UTF-8 bytes (at most 1023, cut at a character
// boundary) in the usual MD5 byte order, 32 lower-case hexadecimal digits.
String ServerInfoSignature(StringPtr signTemplate);
// The request address for the page address source: "{<key>}" and "{sign}" replaced.
String ServerInfoAddress(const LauncherState& state, StringPtr source);

// Starts the request for the page address source (the main page's current address) with the
// page's cookies for the template address. Nothing when no template is set. The log line shows
// the template's scheme, host and path, never the key value or the signature.
void RequestServerInfo(LauncherState& state, StringPtr source, StringPtr cookie);
// Reads the finished answer of the shared download into the server information (unsigned or
// signed layout by the signature template). False when there is no answer, it is too large, is
// not JSON or its status is not the success value.
bool ReadServerInfo(LauncherState& state);

// The text of the root object's member name in a JSON document ("" when the document is not
// complete JSON, the member is missing or is an object or array; numbers in their shortest form,
// true and false as words, null as "").
String JsonMember(const char* json, _dword length, StringPtr name);

} // namespace Yalmo
