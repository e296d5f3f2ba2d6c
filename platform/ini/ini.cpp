#include "platform/ini/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wmx::platform::ini {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One line of the file as read, with what it declares.
struct Line {
  std::string text;  // without its line ending
  enum class Kind { kOther, kSection, kKey } kind = Kind::kOther;
  std::string name;   // section or key name
  std::string value;  // key value, trimmed and unquoted
};

Line parseLine(std::string text) {
  Line line;
  line.text = std::move(text);
  std::string_view body = trim(line.text);
  if (body.empty() || body.front() == ';') return line;
  if (body.front() == '[') {
    size_t close = body.find(']');
    if (close == std::string_view::npos) return line;
    line.kind = Line::Kind::kSection;
    line.name = std::string(trim(body.substr(1, close - 1)));
    return line;
  }
  size_t equals = body.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = Line::Kind::kKey;
  line.name = std::string(trim(body.substr(0, equals)));
  std::string_view value = trim(body.substr(equals + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  line.value = std::string(value);
  return line;
}

struct File {
  std::vector<Line> lines;
  bool crlf = false;
};

File readFile(const std::string& path) {
  File file;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  bool first = true;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
      if (first) file.crlf = true;
    }
    first = false;
    file.lines.push_back(parseLine(std::move(text)));
  }
  return file;
}

// The index of the header of `section`, or lines.size().
size_t findSection(const File& file, std::string_view section) {
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const Line& line = file.lines[i];
    if (line.kind == Line::Kind::kSection && equalsNoCase(line.name, section)) return i;
  }
  return file.lines.size();
}

// The index one past the last line of the section whose header is at `header`.
size_t sectionEnd(const File& file, size_t header) {
  size_t i = header + 1;
  while (i < file.lines.size() && file.lines[i].kind != Line::Kind::kSection) ++i;
  return i;
}

const Line* findKey(const File& file, std::string_view section, std::string_view key) {
  size_t header = findSection(file, section);
  if (header == file.lines.size()) return nullptr;
  size_t end = sectionEnd(file, header);
  for (size_t i = header + 1; i < end; ++i) {
    const Line& line = file.lines[i];
    if (line.kind == Line::Kind::kKey && equalsNoCase(line.name, key)) return &line;
  }
  return nullptr;
}

// Holds an exclusive lock on `<path>.lock` for its lifetime.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool replaceFile(const std::string& path, const File& file) {
  std::string content;
  const char* ending = file.crlf ? "\r\n" : "\n";
  for (const Line& line : file.lines) content += line.text + ending;
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, const std::string& path) {
  File file = readFile(path);
  const Line* line = findKey(file, section, key);
  return line ? line->value : std::string(default_value);
}

int getPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         const std::string& path) {
  File file = readFile(path);
  const Line* line = findKey(file, section, key);
  if (!line) return default_value;
  std::string_view text = line->value;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  unsigned int result = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      break;
    }
    result = result * static_cast<unsigned int>(base) + static_cast<unsigned int>(digit);
  }
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

bool writePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, const std::string& path) {
  WriteLock lock(path);
  if (!lock.held()) return false;
  File file = readFile(path);
  size_t header = findSection(file, section);
  if (header == file.lines.size()) {
    if (!key || !value) return true;  // nothing to delete
    if (!file.lines.empty() && !trim(file.lines.back().text).empty()) file.lines.push_back({});
    file.lines.push_back(parseLine("[" + std::string(section) + "]"));
    file.lines.push_back(parseLine(std::string(*key) + "=" + std::string(*value)));
    return replaceFile(path, file);
  }
  size_t end = sectionEnd(file, header);
  if (!key) {
    file.lines.erase(file.lines.begin() + static_cast<long>(header),
                     file.lines.begin() + static_cast<long>(end));
    return replaceFile(path, file);
  }
  for (size_t i = header + 1; i < end; ++i) {
    Line& line = file.lines[i];
    if (line.kind != Line::Kind::kKey || !equalsNoCase(line.name, *key)) continue;
    if (value) {
      line = parseLine(line.name + "=" + std::string(*value));
    } else {
      file.lines.erase(file.lines.begin() + static_cast<long>(i));
    }
    return replaceFile(path, file);
  }
  if (!value) return true;
  size_t insert = end;
  while (insert > header + 1 && trim(file.lines[insert - 1].text).empty()) --insert;
  file.lines.insert(file.lines.begin() + static_cast<long>(insert),
                    parseLine(std::string(*key) + "=" + std::string(*value)));
  return replaceFile(path, file);
}

std::vector<std::string> getPrivateProfileSectionNames(const std::string& path) {
  std::vector<std::string> names;
  for (const Line& line : readFile(path).lines) {
    if (line.kind == Line::Kind::kSection) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> getPrivateProfileKeys(std::string_view section, const std::string& path) {
  File file = readFile(path);
  std::vector<std::string> keys;
  size_t header = findSection(file, section);
  if (header == file.lines.size()) return keys;
  size_t end = sectionEnd(file, header);
  for (size_t i = header + 1; i < end; ++i) {
    if (file.lines[i].kind == Line::Kind::kKey) keys.push_back(file.lines[i].name);
  }
  return keys;
}

}  // namespace wmx::platform::ini
