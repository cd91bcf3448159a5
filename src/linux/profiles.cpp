#include "linux/profiles.h"

namespace korvalin::host {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// The text after the blanks at the start of text.
std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  return text;
}

// Whether what is left of a line after a profile's name holds nothing but blanks and a comment.
bool NothingMore(std::string_view rest) {
  rest = SkipBlanks(rest);
  return rest.empty() || rest.front() == '#';
}

// The words of one line, each stamped with the line. False with the reason on an open quote.
bool SplitWords(std::string_view line, int number, std::vector<ProfileWord>& words, std::string& error) {
  for (;;) {
    line = SkipBlanks(line);
    if (line.empty() || line.front() == '#') return true;
    std::string word;
    while (!line.empty() && !Blank(line.front())) {
      const char c = line.front();
      line.remove_prefix(1);
      if (c != '\'' && c != '"') {
        word += c;
        continue;
      }
      const size_t close = line.find(c);
      if (close == std::string_view::npos) {
        error = std::string("the quote ") + c + " is not closed on its line";
        return false;
      }
      word.append(line.substr(0, close));
      line.remove_prefix(close + 1);
    }
    words.push_back(ProfileWord{std::move(word), number});
  }
}

}  // namespace

bool ParseProfiles(std::string_view text, std::vector<Profile>& profiles, int& errorLine, std::string& error) {
  profiles.clear();
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    errorLine = number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view start = SkipBlanks(line);
    if (!start.empty() && start.front() == '[') {
      const size_t close = start.find(']');
      if (close == std::string_view::npos || !NothingMore(start.substr(close + 1))) {
        error = "a profile starts with a line [NAME] and nothing else";
        return false;
      }
      const std::string_view name = start.substr(1, close - 1);
      if (name.empty()) {
        error = "the profile has no name: [NAME]";
        return false;
      }
      for (char c : name) {
        if (!NameCharacter(c)) {
          error = "a profile's name is made of letters, digits, '-', '_' and '.'";
          return false;
        }
      }
      if (const Profile* earlier = FindProfile(profiles, name)) {
        error = "profile [" + std::string(name) + "] again: it starts on line " + std::to_string(earlier->line);
        return false;
      }
      profiles.push_back(Profile{std::string(name), number, {}});
      continue;
    }

    std::vector<ProfileWord> words;
    if (!SplitWords(line, number, words, error)) return false;
    if (words.empty()) continue;
    if (profiles.empty()) {
      error = "words before the first profile: put a line [NAME] above them";
      return false;
    }
    std::vector<ProfileWord>& into = profiles.back().words;
    into.insert(into.end(), words.begin(), words.end());
  }
  errorLine = 0;
  error.clear();
  return true;
}

const Profile* FindProfile(const std::vector<Profile>& profiles, std::string_view name) {
  for (const Profile& profile : profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

std::string ConfigPath(const char* xdgConfigHome, const char* home) {
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/korvalin/config";
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/korvalin/config";
  return "";
}

}  // namespace korvalin::host
