// framebrowser A --compare B --first-difference: the line a script reads, the notes beside it,
// and the program run without a display on clips that differ in pictures 100 to 102, start 5
// pictures later, or cannot be compared.
#include "FirstDifference.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "TestSupport.h"

namespace {

using framebrowser::FirstDifferenceLine;
using framebrowser::UnpairedNote;
using kiv::TScanOutcome;
using kiv::TScanResult;

// Builds a result that reports a difference at picture ANumber. Scanned is ANumber + 1 because
// pictures 0 to ANumber were looked at: Found(100, ...) gives 101. The picture counts keep their
// defaults.
TScanResult Found(int64_t ANumber, double APsnrY) {
  TScanResult result;
  result.Outcome = TScanOutcome::Found;
  result.Number = ANumber;
  result.Figures.Compared = true;
  result.Figures.Identical = false;
  result.Figures.PsnrY = APsnrY;
  result.Scanned = ANumber + 1;
  return result;
}

// Builds a result with no difference. Scanned and the two picture counts are set apart, so a test
// can give a scan that compared fewer pictures than either clip has.
TScanResult NoneFound(int64_t AScanned, int64_t APicturesA, int64_t APicturesB) {
  TScanResult result;
  result.Outcome = TScanOutcome::NoneFound;
  result.Scanned = AScanned;
  result.PicturesA = APicturesA;
  result.PicturesB = APicturesB;
  return result;
}

TEST(FirstDifferenceLine, TellsThePictureOnBothSidesOrHowManyWereCompared) {
  const struct {
    TScanResult Result;
    int64_t Offset;
    const char* Line;
  } cases[] = {
      {Found(100, 23.456), 0, "first difference at picture 100 (B: 100), PSNR-Y 23.46 dB"},
      {Found(7, 41.0), -5, "first difference at picture 7 (B: 2), PSNR-Y 41.00 dB"},
      {Found(0, 9.999), 3, "first difference at picture 0 (B: 3), PSNR-Y 10.00 dB"},
      // Only a chroma plane differs.
      {Found(12, INFINITY), 0, "first difference at picture 12 (B: 12), PSNR-Y inf dB"},
      {NoneFound(150, 150, 150), 0, "no difference in 150 pictures"},
      {NoneFound(0, 10, 3), 20, "no difference in 0 pictures"},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstDifferenceLine(c.Result, c.Offset), c.Line);
}

// The note is empty when both clips have the same count and the offset is 0, whatever From is.
// Otherwise it names the paired ranges. With 150 and 145 and offset -5, A's 5 to 149 meet B's 0 to
// 144. When From or the offset leaves no pair, as with offset 20 on 10 pictures, it says so.
TEST(FirstDifferenceLine, NotesPicturesLeftWithoutAPartner) {
  const struct {
    int64_t PicturesA, PicturesB, Offset, From;
    const char* Note;
  } cases[] = {
      {150, 150, 0, 0, ""},
      {150, 150, 0, 40, ""},
      {150, 145, -5, 0, "A has 150 pictures, B 145: compared A's 5 to 149 with B's 0 to 144"},
      {150, 145, 0, 0, "A has 150 pictures, B 145: compared A's 0 to 144 with B's 0 to 144"},
      {150, 150, 2, 0, "A has 150 pictures, B 150: compared A's 0 to 147 with B's 2 to 149"},
      {150, 160, 0, 0, "A has 150 pictures, B 160: compared A's 0 to 149 with B's 0 to 149"},
      {150, 150, 0, 150,
       "A has 150 pictures, B 150: no picture of A from 150 has a partner in B "
       "at offset 0"},
      {10, 10, 20, 0,
       "A has 10 pictures, B 10: no picture of A from 0 has a partner in B at "
       "offset 20"},
  };
  // The streamed values name the failing case, since the table has no names.
  for (const auto& c : cases)
    EXPECT_EQ(UnpairedNote(NoneFound(0, c.PicturesA, c.PicturesB), c.Offset, c.From), c.Note)
        << c.PicturesA << " " << c.PicturesB << " " << c.Offset << " " << c.From;
  // A scan that failed knows no counts.
  EXPECT_EQ(UnpairedNote(TScanResult{}, 0, 0), "");
}

// ---- the program

struct TRun {
  // Stays -1 when the program timed out or crashed, and then no case's expected status matches.
  int Status = -1;
  QStringList Out;  // lines of standard output
  QStringList Err;  // lines of standard error
};

// Runs the program with the display variables removed from its environment, waits up to 120000 ms,
// and splits each output stream into lines.
TRun RunProgram(const QStringList& AArguments) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // No display of any kind: the comparison must not need one.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(name);
  program.setProcessEnvironment(environment);
  program.start(FRAMEBROWSER_EXE, AArguments);
  TRun run;
  // A timeout or a crash returns the run with Status -1 and no lines.
  if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit) return run;
  run.Status = program.exitCode();
  // SkipEmptyParts drops the empty part after the final newline, so one printed line gives a list
  // of size 1.
  run.Out = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  run.Err = QString::fromUtf8(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  return run;
}

QString Media(const char* AName) { return QString::fromStdString(kivtest::MediaFile(AName)); }

// A case: its name, its arguments, the exit status, a pattern for the line on standard output, and
// how many lines standard error must hold.
struct TProgramCase {
  const char* Name;
  QStringList Arguments;  // after A
  int Status;
  const char* Out;  // a pattern for the whole line
  int ErrLines;
};

// Status 1 means a difference was found and 0 means none. From 103 on, 150 - 103 = 47 pictures are
// compared. The late clip with offset -5 pairs 145 pictures and leaves one line on standard error.
TEST(FirstDifferenceProgram, PrintsOneLineAndExitsWithTheAnswer) {
  // The dB value depends on the clip, so only its shape is matched, and only on lines with status
  // 1.
  const QString psnr = R"(, PSNR-Y \d+\.\d\d dB)";
  const TProgramCase cases[] = {
      {"identical", {"--compare", Media("compare_a.mkv")}, 0, "no difference in 150 pictures", 0},
      {"box",
       {"--compare", Media("compare_box.mkv")},
       1,
       "first difference at picture 100 \\(B: 100\\)",
       0},
      {"box from 101",
       {"--compare", Media("compare_box.mkv"), "--goto", "101"},
       1,
       "first difference at picture 101 \\(B: 101\\)",
       0},
      {"box from 103",
       {"--compare", Media("compare_box.mkv"), "--goto=103"},
       0,
       "no difference in 47 pictures",
       0},
      {"late matched",
       {"--compare", Media("compare_late.mkv"), "--offset", "-5"},
       0,
       "no difference in 145 pictures",
       1},
      {"late unmatched",
       {"--compare", Media("compare_late.mkv")},
       1,
       "first difference at picture 0 \\(B: 0\\)",
       0},
  };
  for (const TProgramCase& c : cases) {
    // A is compare_a.mkv every time. It comes first and --first-difference comes last.
    QStringList arguments{Media("compare_a.mkv")};
    arguments << c.Arguments << "--first-difference";
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, c.Status) << c.Name << ": " << run.Err.join('\n').toStdString();
    ASSERT_EQ(run.Out.size(), 1) << c.Name;
    // The pattern is anchored at both ends, so the whole line must match. That is why the
    // parentheses in the cases are escaped.
    const QString pattern = QString("^") + c.Out + (c.Status == 1 ? psnr : QString()) + "$";
    EXPECT_TRUE(QRegularExpression(pattern).match(run.Out[0]).hasMatch())
        << c.Name << ": " << run.Out[0].toStdString();
    EXPECT_EQ(run.Err.size(), c.ErrLines) << c.Name << ": " << run.Err.join('\n').toStdString();
  }
}

// Each failing case gives status 2, nothing on standard output and one line on standard error
// beginning "framebrowser: ".
TEST(FirstDifferenceProgram, FailuresSayWhyOnStandardErrorAndExitWithTwo) {
  const TProgramCase cases[] = {
      {"no B", {Media("compare_a.mkv")}, 2, "", 1},
      {"B missing", {Media("compare_a.mkv"), "--compare", Media("missing.mkv")}, 2, "", 1},
      {"A missing", {Media("missing.mkv"), "--compare", Media("compare_a.mkv")}, 2, "", 1},
      {"B not media", {Media("compare_a.mkv"), "--compare", Media("random.bin")}, 2, "", 1},
      {"B without video", {Media("compare_a.mkv"), "--compare", Media("audio.mp3")}, 2, "", 1},
      {"offset not a number",
       {Media("compare_a.mkv"), "--compare", Media("compare_a.mkv"), "--offset", "five"},
       2,
       "",
       1},
      {"negative goto",
       {Media("compare_a.mkv"), "--compare", Media("compare_a.mkv"), "--goto", "-1"},
       2,
       "",
       1},
      {"two files",
       {Media("compare_a.mkv"), Media("compare_a.mkv"), "--compare", Media("compare_a.mkv")},
       2,
       "",
       1},
      {"unknown option",
       {Media("compare_a.mkv"), "--compare", Media("compare_a.mkv"), "--threshold", "3"},
       2,
       "",
       1},
  };
  for (const TProgramCase& c : cases) {
    // Here Arguments hold the whole command line, A included, so a case can leave out A, swap it
    // or give two files.
    QStringList arguments = c.Arguments;
    arguments << "--first-difference";
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, c.Status) << c.Name;
    EXPECT_TRUE(run.Out.isEmpty()) << c.Name << ": " << run.Out.join('\n').toStdString();
    // The count is asserted before Err[0] is read, so an empty standard error cannot be indexed.
    ASSERT_EQ(run.Err.size(), c.ErrLines) << c.Name << ": " << run.Err.join('\n').toStdString();
    EXPECT_TRUE(run.Err[0].startsWith("framebrowser: "))
        << c.Name << ": " << run.Err[0].toStdString();
  }
}

}  // namespace
