// The text steps of DOS names on this host: splitting a name into drive,
// directories and file name, handling . and .. without looking at the disk,
// spelling host directories the DOS way, and matching search patterns.
// Nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallix {

// A DOS name taken apart.
struct DosName {
    std::optional<int> drive;              // 0 = A; none: the current drive
    bool fromRoot = false;                 // began with a separator
    std::vector<std::string> directories;  // as spelled; empty pieces dropped
    std::string leaf;                      // the file name; empty when there is none
};

// Splits `name` ("B:\DOCS\*.TXT", "..\X", "c:/tmp/a"); both \ and / separate.
// A trailing . or .. counts as a directory, leaving no file name. None when
// the text before a colon in the second position is not a drive letter.
std::optional<DosName> parseDosName(std::string_view name);

// `relative` applied to `base` lexically: "." stays, ".." goes up but never
// above the root.
std::vector<std::string> applyDirectories(std::vector<std::string> base,
                                          const std::vector<std::string>& relative);

// The pieces of an absolute host path: "/home/ann" gives home, ann.
std::vector<std::string> splitHostPath(std::string_view path);

// A host directory joined with entry names: ("/", {a, b}) gives "/a/b".
std::string joinHostPath(std::string_view directory, const std::vector<std::string>& names);
std::string joinHostPath(std::string_view directory, std::string_view name);

// A host directory as DOS spells a current directory: "/home/ann/work" gives
// "home\ann\work", "/" gives "".
std::string dosDirectoryOf(std::string_view hostPath);

// The pattern holds ? or *.
bool hasWildcards(std::string_view pattern);

// `name` matches the search pattern: ? one character (a UTF-8 sequence is one),
// * any run including dots, ASCII case ignored; a pattern ending in ".*" also
// matches names without a dot.
bool matchesPattern(std::string_view pattern, std::string_view name);

}  // namespace tallix
