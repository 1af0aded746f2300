// The token read from a file, so that every replica of a server accepts the same URL.
#pragma once

#include <string>

namespace kudocard {

// Reads the token from path: at least 32 hex digits (128 bits) on the file's first line, from
// a random source, in a file that only its owner may read or write (its group may read it
// where that is the server's own, as Kubernetes mounts a secret for a pod; its ACL may let the
// server's own user or group read it, as systemd's LoadCredential= does). False with a one-line
// reason in error for a file that cannot be read, that others may read or write, or whose
// token is short, not hex, or plainly not random. The reason never holds the token.
bool read_token_file(const std::string& path, std::string& token, std::string& error);

}  // namespace kudocard
