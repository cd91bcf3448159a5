// Profiles: named lists of words, as they would be written on the command line, kept in a file.
//
//   # a comment: from a '#' where a word could start, to the end of the line
//   [modbus]
//   /dev/ttyUSB0 -a300 -i5 -b9600
//   --log "bench log.txt"      # a profile may go on over several lines
//   [default]
//   -a300 -i0
//
// A line "[NAME]" starts a profile; its words are on the lines that follow, up to the next "[NAME]"
// line. Words are separated by blanks (spaces and tabs). A part of a word in '...' or "..." keeps
// blanks, '#' and the other quote as they are, and joins what is written next to it, as in the
// shell ("--log=my log" written --log='my log'); there are no backslash escapes, and a quote ends
// on its line. A name is letters, digits, '-', '_' and '.'. Lines may end in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvalin::host {

struct ProfileWord {
  std::string text;
  int line = 0;  // 1-based, where the word starts
};

struct Profile {
  std::string name;
  int line = 0;  // of its "[NAME]" line
  std::vector<ProfileWord> words;
};

// The profiles of a file's text, in file order. False with a one-line reason and the line it
// concerns (1-based) when the text is not such a file.
bool ParseProfiles(std::string_view text, std::vector<Profile>& profiles, int& errorLine, std::string& error);

// The profile named name, or null.
const Profile* FindProfile(const std::vector<Profile>& profiles, std::string_view name);

// The file: $XDG_CONFIG_HOME/korvalin/config, or ~/.config/korvalin/config where XDG_CONFIG_HOME is
// unset, empty or not an absolute path ($HOME for ~). Empty when neither tells where it is.
std::string ConfigPath(const char* xdgConfigHome, const char* home);

}  // namespace korvalin::host
