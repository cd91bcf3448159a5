// The config file's profiles on any text: no crash; a refusal names a line of the text and says
// why in one line; a file taken is taken exactly: its profiles written out again, every word
// quoted, read back as the same names and words, with the words' lines in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linux/profiles.h"

using namespace korvalin::host;

namespace {

// A word in single quotes; a single quote itself goes in double quotes, joined on.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;

  std::vector<Profile> profiles;
  int errorLine = -1;
  std::string error;
  if (!ParseProfiles(text, profiles, errorLine, error)) {
    if (errorLine < 1 || errorLine > lines) std::abort();
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (errorLine != 0 || !error.empty()) std::abort();

  std::string again;
  int lastLine = 0;
  for (const Profile& profile : profiles) {
    if (profile.line <= lastLine || profile.line > lines || profile.name.empty()) std::abort();
    if (FindProfile(profiles, profile.name) != &profile) std::abort();  // each name once
    lastLine = profile.line;
    again += "[" + profile.name + "]\n";
    for (const ProfileWord& word : profile.words) {
      if (word.line <= profile.line || word.line < lastLine || word.line > lines) std::abort();
      lastLine = word.line;
      again += Quoted(word.text) + "\n";
    }
  }
  std::vector<Profile> read;
  if (!ParseProfiles(again, read, errorLine, error)) std::abort();
  if (read.size() != profiles.size()) std::abort();
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i].name != profiles[i].name || read[i].words.size() != profiles[i].words.size()) std::abort();
    for (size_t j = 0; j < read[i].words.size(); ++j) {
      if (read[i].words[j].text != profiles[i].words[j].text) std::abort();
    }
  }
  return 0;
}
