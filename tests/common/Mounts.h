#pragma once
// TMounts: mounts that a test made (root only), removed again whatever happens: bind
// mounts, and small tmpfs file systems (a full disk made for real: a tmpfs's size and
// inode count bind root too).
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/mount.h>

class TMounts {
public:
  ~TMounts() {
    for (auto at = Points.rbegin(); at != Points.rend(); ++at) ::umount2(at->c_str(), MNT_DETACH);
  }
  bool Bind(const QString& from, const QString& to) { return Add(from, to, nullptr, MS_BIND, nullptr); }
  // options: the tmpfs's own, "size=1m" unless given.
  bool Tmpfs(const QString& to, const char* options = "size=1m") { return Add("tmpfs", to, "tmpfs", 0, options); }
  void Remove() {
    for (auto at = Points.rbegin(); at != Points.rend(); ++at) EXPECT_EQ(::umount2(at->c_str(), 0), 0) << *at;
    Points.clear();
  }

private:
  bool Add(const QString& from, const QString& to, const char* type, unsigned long flags, const char* options) {
    const std::string point = to.toStdString();
    if (::mount(from.toStdString().c_str(), point.c_str(), type, flags, options) != 0) return false;
    Points.push_back(point);
    return true;
  }
  std::vector<std::string> Points;
};
