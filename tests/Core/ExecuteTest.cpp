#include "Core/Execute.h"

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Runs a shell script as an ordinary program with its arguments; the shell here is
// the child, not a way of starting it.
bool RunScript(const QString& script, QStringList* out, QStringList* err) {
  return ExecuteCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, out, err, false);
}

}  // namespace

TEST(ExecuteCommand, OutputBecomesLines) {
  const struct {
    const char* Script;
    QStringList Out;
    QStringList Err;
  } cases[] = {
      {"printf 'a\\r\\nb\\r\\n'", {"a", "b"}, {}},
      {"printf 'x\\ny'", {"x", "y"}, {}},  // last line without line feed
      {"printf 'a\\n\\nb\\n'", {"a", "", "b"}, {}},
      {"printf '\\n'", {""}, {}},
      {"printf 'one\\rtwo\\r\\n'", {"onetwo"}, {}},  // every carriage return is dropped
      {"printf 'Gr\\303\\274\\303\\237e\\n'", {QString::fromUtf8("Grüße")}, {}},
      {"printf '\\357\\273\\277bom\\n'", {"bom"}, {}},  // a UTF-8 signature is not part of the text
      {"echo oops >&2", {}, {"oops"}},
      {"echo out; echo err >&2; exit 3", {"out"}, {"err"}},  // the exit code is not reported
      {"true", {}, {}},
      {"cat", {}, {}},  // no standard input: reads end of file at once
  };
  for (const auto& c : cases) {
    QStringList out{"old"}, err{"old"};
    ASSERT_TRUE(RunScript(QString::fromUtf8(c.Script), &out, &err)) << c.Script;
    EXPECT_EQ(out, c.Out) << c.Script;
    EXPECT_EQ(err, c.Err) << c.Script;
  }
}

TEST(ExecuteCommand, UnknownProgramGivesFalseAndLeavesLists) {
  for (const QString& program : {QStringLiteral("vela-no-such-program-4711"), QStringLiteral("/nonexistent/prog")}) {
    QStringList out{"keep"}, err{"keep too"};
    QString why;
    EXPECT_FALSE(ExecuteCommand(program, {}, &out, &err, true, &why)) << program.toStdString();
    EXPECT_EQ(out, QStringList{"keep"});
    EXPECT_EQ(err, QStringList{"keep too"});
    EXPECT_FALSE(why.isEmpty());
  }
  QTemporaryFile notExecutable;  // exists, but may not be run
  ASSERT_TRUE(notExecutable.open());
  notExecutable.write("#!/bin/sh\necho ran\n");
  notExecutable.close();
  QStringList lines{"keep"};
  EXPECT_FALSE(ExecuteCommand(notExecutable.fileName(), {}, &lines, nullptr, false));
  EXPECT_EQ(lines, QStringList{"keep"});

  QStringList out{"keep"};
  EXPECT_FALSE(ExecuteCommand(QStringLiteral("vela-no-such-program-4711 --help"), &out, nullptr, false));
  EXPECT_EQ(out, QStringList{"keep"});
  EXPECT_FALSE(ExecuteCommand(QString(), &out, nullptr, false));
  EXPECT_FALSE(ExecuteCommand(QStringLiteral("   "), &out, nullptr, false));
  EXPECT_EQ(out, QStringList{"keep"});
}

// Far more than a pipe holds on each output, the error output first: reading one pipe
// to its end before the other would stall the child.
TEST(ExecuteCommand, LargeOutputOnBothPipes) {
  const QString script = QStringLiteral("yes error-line | head -n 200000 >&2; yes output-line | head -n 150000; "
                                        "yes error-tail | head -n 3 >&2");
  QStringList out, err;
  ASSERT_TRUE(RunScript(script, &out, &err));
  ASSERT_EQ(out.size(), 150000);
  ASSERT_EQ(err.size(), 200003);
  EXPECT_EQ(out.front(), "output-line");
  EXPECT_EQ(out.back(), "output-line");
  EXPECT_EQ(err.front(), "error-line");
  EXPECT_EQ(err[199999], "error-line");
  EXPECT_EQ(err.back(), "error-tail");
  EXPECT_EQ(out.count("output-line"), 150000);
}

// Outputs that are not captured must not block the child either.
TEST(ExecuteCommand, UncapturedOutputsDoNotStall) {
  const QString script = QStringLiteral("yes e | head -n 300000 >&2; yes o | head -n 300000; echo done");
  QStringList out;
  ASSERT_TRUE(RunScript(script, nullptr, nullptr));
  ASSERT_TRUE(RunScript(script, &out, nullptr));
  EXPECT_EQ(out.size(), 300001);
  EXPECT_EQ(out.back(), "done");
  QStringList err;
  ASSERT_TRUE(RunScript(QStringLiteral("yes o | head -n 300000; echo bad >&2"), nullptr, &err));
  EXPECT_EQ(err, QStringList{"bad"});
}

// Text with shell metacharacters reaches the program as one literal argument.
TEST(ExecuteCommand, ArgumentsArePassedLiterally) {
  const QStringList arguments = {
      QStringLiteral("a; echo injected && rm -rf /nonexistent || true"),
      QStringLiteral("$(id) `id` $HOME ${PATH} *"),
      QStringLiteral("> out.txt < in.txt 2>&1 | cat"),
      QStringLiteral("\"quoted\" 'single' \\back"),
      QStringLiteral(""),
      QStringLiteral("  blanks  "),
  };
  for (const QString& argument : arguments) {
    QStringList out;
    ASSERT_TRUE(ExecuteCommand(QStringLiteral("printf"), {QStringLiteral("[%s]\\n"), argument}, &out, nullptr, false));
    EXPECT_EQ(out, QStringList{"[" + argument + "]"}) << argument.toStdString();
  }
}

// A command line is split into words; no shell interprets it.
TEST(ExecuteCommand, CommandLineHasNoShellFeatures) {
  const struct {
    const char* CommandLine;
    QStringList Out;
  } cases[] = {
      {"echo a;echo b", {"a;echo b"}},
      {"echo one && echo two", {"one && echo two"}},
      {"echo $HOME *", {"$HOME *"}},
      {"echo `id` $(id)", {"`id` $(id)"}},
      {"echo x > vela-should-not-exist.txt", {"x > vela-should-not-exist.txt"}},
      {"printf \"%s|\" \"a b\" c", {"a b|c|"}},
      {"printf %s \"say \"\"\"hi\"\"\"\"", {"say \"hi\""}},
  };
  for (const auto& c : cases) {
    QStringList out;
    ASSERT_TRUE(ExecuteCommand(QString::fromUtf8(c.CommandLine), &out, nullptr, true)) << c.CommandLine;
    EXPECT_EQ(out, c.Out) << c.CommandLine;
  }
}

TEST(ExecuteCommand, SeveralThreadsAtOnce) {
  constexpr int Threads = 4;
  std::vector<QStringList> outputs(Threads), errors(Threads);
  std::vector<char> results(Threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      const QString script = QStringLiteral("yes e%1 | head -n 50000 >&2; yes o%1 | head -n 60000").arg(t);
      results[t] = RunScript(script, &outputs[t], &errors[t]);
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < Threads; ++t) {
    EXPECT_TRUE(results[t]) << t;
    EXPECT_EQ(outputs[t].size(), 60000) << t;
    EXPECT_EQ(errors[t].size(), 50000) << t;
    EXPECT_EQ(outputs[t].value(0), QStringLiteral("o%1").arg(t));
    EXPECT_EQ(errors[t].value(0), QStringLiteral("e%1").arg(t));
  }
}
