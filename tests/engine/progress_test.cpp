/*
 * Tests two ways of reporting progress and the helpers behind them. `console_line` builds a
 * percentage head, the step and the log text as one line. `progress_payload_to_json`,
 * `float_to_json` and `json_string` build the JSON payload for a window. `ProgressReporter` uses
 * one of these on each report, depending on whether it was given a UI handle, and keeps a running
 * log either way. Recorder captures what would reach standard output, and RecordingUi records
 * every emitted event and can make each emit fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "engine/progress.hpp"
#include "support/forwarding_system.hpp"
#include "support/test_system.hpp"

namespace {

// Keeps everything written to standard output in out and passes other calls to the wrapped system,
// so tests can compare printed lines byte for byte.
struct Recorder : test::ForwardingSystem {
  using ForwardingSystem::ForwardingSystem;
  std::string out;
  void write_stdout(std::string_view t) override { out += t; }
};

struct RecordingUi : engine::UiHandle {
  std::vector<std::pair<std::string, std::string>> events;
  bool fail = false;
  // The event is stored before the failure check, so a test sees every attempt even when fail is
  // set.
  os::Status emit(std::string_view event, std::string_view json) override {
    events.emplace_back(event, json);
    if (fail) return os::fail("web view closing");
    return {};
  }
};

TEST(ConsoleLine, PercentagesIn32BitArithmetic) {
  const std::pair<float, const char*> cases[] = {
      {0.08f, "[  8%] "}, {0.1f, "[ 10%] "},  {0.25f, "[ 25%] "}, {0.3f, "[ 30%] "},  {0.6f, "[ 60%] "},
      {0.45f, "[ 45%] "}, {0.72f, "[ 72%] "}, {0.75f, "[ 75%] "}, {0.8f, "[ 80%] "},  {0.9f, "[ 90%] "},
      {0.88f, "[ 88%] "}, {1.0f, "[100%] "},  {0.92f, "[ 92%] "}, {0.96f, "[ 96%] "}, {0.0f, "[  0%] "},
      {-0.5f, "[  0%] "}, {12.345f, "[1234%] "}, {std::numeric_limits<float>::quiet_NaN(), "[  0%] "},
      {1e30f, "[4294967295%] "}, {std::numeric_limits<float>::infinity(), "[4294967295%] "},
  };
  for (const auto& [fraction, head] : cases) {
    EXPECT_EQ(engine::console_line(fraction, "S", "L"), std::string(head) + "S \u2014 L\n") << fraction;
  }
}

// Part of the first expected line is spelled as raw UTF-8 byte escapes, so a difference in how the
// source is encoded would show up as a mismatch.
TEST(ConsoleLine, FirstAndLastInstallLinesByteForByte) {
  EXPECT_EQ(engine::console_line(0.08f, "Подготовка…", "Проверены права доступа"),
            "[  8%] \xD0\x9F\xD0\xBE\xD0\xB4\xD0\xB3\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0\xE2\x80\xA6"
            " \xE2\x80\x94 Проверены права доступа\n");
  EXPECT_EQ(engine::console_line(1.0f, "Завершение…", "Установка завершена"),
            "[100%] Завершение… — Установка завершена\n");
  // An empty log text still keeps the separator and its trailing space.
  EXPECT_EQ(engine::console_line(0.5f, "Шаг", ""), "[ 50%] Шаг — \n");
}

// Keys always come in the order fraction, step, log. Quotes, backslashes and control characters in
// strings get backslash escapes, and an empty log becomes [].
TEST(PayloadJson, KeyOrderNumbersAndStrings) {
  EXPECT_EQ(engine::progress_payload_to_json({0.08f, "Подготовка…", {"Проверены права доступа"}}),
            R"({"fraction":0.08,"step":"Подготовка…","log":["Проверены права доступа"]})");
  EXPECT_EQ(engine::progress_payload_to_json({1.0f, "a\"b\\c", {"x\ny", "\t", ""}}),
            R"({"fraction":1.0,"step":"a\"b\\c","log":["x\ny","\t",""]})");
  EXPECT_EQ(engine::progress_payload_to_json({0.0f, "", {}}), R"({"fraction":0.0,"step":"","log":[]})");
}

// Finite values print as the shortest decimal that strtof reads back as the same float. A whole
// mantissa always keeps ".0", even before an exponent, as in 1.0e-7. NaN and infinities print as
// null.
TEST(PayloadJson, ShortestFloatThatReadsBack) {
  const std::pair<float, const char*> cases[] = {
      {0.08f, "0.08"}, {0.25f, "0.25"}, {1.0f, "1.0"},   {0.1f, "0.1"},       {0.96f, "0.96"},
      {2.0f, "2.0"},   {-0.5f, "-0.5"}, {1e-7f, "1.0e-7"}, {3e20f, "3.0e20"}, {123456.0f, "123456.0"},
      {1.5e-7f, "1.5e-7"}, {-2.5e-10f, "-2.5e-10"}, {1e7f, "1.0e7"}, {1e-45f, "1.0e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(engine::float_to_json(value), text);
    if (std::isfinite(value)) {
      // The round trip is checked only for finite values, because null cannot be parsed back.
      EXPECT_EQ(std::strtof(engine::float_to_json(value).c_str(), nullptr), value) << text;
    }
  }
  EXPECT_EQ(engine::json_string(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
}

class Reporter : public testing::Test {
 protected:
  std::unique_ptr<os::System> sys = test::make_system();
  Recorder rec{*sys};
};

// With no UI handle, each report prints exactly one console line, and its log text is added to
// log() even when that text is empty.
TEST_F(Reporter, SilentRunPrintsOneLinePerReport) {
  engine::ProgressReporter reporter(rec, nullptr, engine::kInstallProgressEvent);
  reporter.report(0.08f, "Подготовка…", "Проверены права доступа");
  reporter.report(0.45f, "Шаг", "");
  EXPECT_EQ(rec.out, "[  8%] Подготовка… — Проверены права доступа\n[ 45%] Шаг — \n");
  EXPECT_EQ(reporter.log(), (std::vector<std::string>{"Проверены права доступа", ""}));
}

// With a UI handle, nothing is printed. Each emit carries the whole log so far, so the second
// payload repeats the first entry. A failing emit does not stop the next report.
TEST_F(Reporter, WindowedRunEmitsTheWholeLogAndPrintsNothing) {
  RecordingUi ui;
  ui.fail = true;  // emit errors are dropped
  engine::ProgressReporter reporter(rec, &ui, engine::kUninstallProgressEvent);
  reporter.report(0.1f, "Останавливаем службу…", "Служба остановлена и снята");
  reporter.report(0.3f, "Останавливаем ядра…", "");
  EXPECT_EQ(rec.out, "");
  ASSERT_EQ(ui.events.size(), 2u);
  EXPECT_EQ(ui.events[0].first, "uninstall://progress");
  EXPECT_EQ(ui.events[0].second,
            R"({"fraction":0.1,"step":"Останавливаем службу…","log":["Служба остановлена и снята"]})");
  EXPECT_EQ(ui.events[1].second,
            R"({"fraction":0.3,"step":"Останавливаем ядра…","log":["Служба остановлена и снята",""]})");
}

// The real system is used here instead of the Recorder, so the writes really reach a missing or
// closed standard output. Reporting must go on, and the log still collects both entries.
TEST_F(Reporter, NoOrClosedStandardOutputIsNotAnError) {
  for (const auto state : {test::StdoutState::Missing, test::StdoutState::ClosedPipe}) {
    test::with_stdout(state, [&] {
      engine::ProgressReporter reporter(*sys, nullptr, engine::kInstallProgressEvent);
      reporter.report(0.08f, "Подготовка…", "Проверены права доступа");
      reporter.report(1.0f, "Завершение…", "Установка завершена");
      EXPECT_EQ(reporter.log().size(), 2u);
    });
  }
}

}  // namespace
