// The Frame Browser: one main window over the decoder. With no argument it starts empty; a
// file argument opens that file, and --screenshot writes a PNG of the window once the file's
// first picture is shown, then ends the program; --compare B opens the compare view on the file
// and B (at --offset, --goto and --compare-mode). --export-frames writes the frame table of
// the file's first video stream as CSV or JSON and ends, without a window or a display, as
// --compare B --first-difference tells where B first differs from the file.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CompareRequest.h"
#include "DecoderFrm.h"
#include "FirstDifference.h"
#include "KivAbout.h"
#include "KivBaseComponent.h"
#include "KivDecode.h"
#include "KivFrameTable.h"
#include "KivStrings.h"
#include "QtMainThread.h"

namespace {

constexpr const char* ExportOption = "export-frames";
constexpr const char* FirstDifferenceOption = "first-difference";

// Whether the command line holds --AName (with or without a value): known before any
// application object is made, since only the window needs a display.
bool OptionAsked(int argc, char* argv[], const char* AName) {
  const std::string option = std::string("--") + AName;
  for (int i = 1; i < argc; ++i)
    if (argv[i] == option || std::strncmp(argv[i], (option + "=").c_str(), option.size() + 1) == 0)
      return true;
  return false;
}

int Fail(const std::string& AMessage) {
  std::fprintf(stderr, "framebrowser: %s\n", AMessage.c_str());
  return 1;
}

// Writes ATable to AOutput through a new file beside it, renamed over AOutput once complete,
// so that a failed export leaves no part of a table under that name. False with the reason.
bool WriteTable(const kiv::TFrameTable& ATable, const std::filesystem::path& AOutput, bool AJson,
                std::string& AError) {
  std::filesystem::path temporary = AOutput;
  temporary += ".part-" + std::to_string(getpid());
  // O_EXCL: never through a link or over a file that is there.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    AError = "cannot write " + AOutput.string() + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (AJson)
      kiv::WriteFrameTableJson(out, ATable);
    else
      kiv::WriteFrameTableCsv(out, ATable);
    out.flush();
    written = out.good();
  }
  std::error_code error;
  if (written) std::filesystem::rename(temporary, AOutput, error);
  if (!written || error) {
    AError = "cannot write " + AOutput.string() +
             (error ? ": " + error.message() : std::string(": the disk may be full"));
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

// The frame table of AFile's first video stream into AOutput (.csv or .json): 0, else 1 with
// one line on standard error.
int ExportFrames(const std::string& AFile, const std::string& AOutput) {
  std::string extension = std::filesystem::path(AOutput).extension().string();
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".csv" && extension != ".json")
    return Fail(AOutput + ": the table is written as .csv or .json");
  kiv::TKivDecoder decoder;
  if (!decoder.LoadAVLib(kiv::ExeFilePath() + "LibAV")) return Fail(decoder.LastErrMsg());
  if (!decoder.LoadFile(AFile, "")) return Fail(decoder.LastErrMsg());  // names the file
  const int32_t stream = decoder.FirstVideoStreamIndex();
  if (stream < 0) return Fail(AFile + ": no video stream");
  kiv::TFrameTable table;
  if (!kiv::ReadFrameTable(decoder, table, stream))
    return Fail(AFile + ": " + decoder.LastErrMsg());
  std::string error;
  if (!WriteTable(table, AOutput, extension == ".json", error)) return Fail(error);
  return 0;
}

// The export, with no more than a core application: no display is needed.
int RunExport(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument("file", "The video file.", "file");
  const QCommandLineOption exportFrames(ExportOption, "", "table");
  parser.addOption(exportFrames);
  if (!parser.parse(application.arguments())) return Fail(parser.errorText().toStdString());
  const QStringList files = parser.positionalArguments();
  if (files.size() != 1) return Fail("--export-frames needs one file to read");
  return ExportFrames(files.first().toStdString(), parser.value(exportFrames).toStdString());
}

// An option's value as given, absent when it was not given.
std::optional<std::string> Given(const QCommandLineParser& AParser,
                                 const QCommandLineOption& AOption) {
  return AParser.isSet(AOption) ? std::optional(AParser.value(AOption).toStdString())
                                : std::nullopt;
}

// framebrowser A --compare B [--offset K] [--goto N] --first-difference: one line on standard
// output, and 0 when the files are identical, 1 when they differ, 2 on any failure.
int RunFirstDifference(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument("file", "The file A.", "file");
  const QCommandLineOption compare("compare", "", "file");
  const QCommandLineOption offset("offset", "", "pictures");
  const QCommandLineOption from("goto", "", "picture");
  parser.addOptions({compare, offset, from, QCommandLineOption(FirstDifferenceOption)});
  auto fail = [](const std::string& AText) {
    std::fprintf(stderr, "framebrowser: %s\n", AText.c_str());
    return int(framebrowser::fdFailed);
  };
  if (!parser.parse(application.arguments())) return fail(parser.errorText().toStdString());
  const QStringList files = parser.positionalArguments();
  framebrowser::TCompareArguments arguments;
  arguments.Files = int(files.size());
  arguments.FileB = Given(parser, compare);
  arguments.Offset = Given(parser, offset);
  arguments.GoTo = Given(parser, from);
  framebrowser::TCompareRequest compared;
  if (std::string error; !framebrowser::ParseCompareRequest(arguments, compared, error))
    return fail(error);
  if (!compared.Compare) return fail("--first-difference needs --compare with the file B");
  framebrowser::TFirstDifferenceRequest request;
  request.FileA = files.first().toStdString();
  request.FileB = compared.FileB;
  request.Offset = compared.Offset;
  request.From = compared.GoTo;
  return framebrowser::RunFirstDifference(request, kiv::ExeFilePath() + "LibAV", stdout, stderr);
}

}  // namespace

// Leaks are looked for with the sanitizer builds (scripts/test --sanitize=address), not by
// the program itself at exit.
int main(int argc, char* argv[]) {
  if (OptionAsked(argc, argv, FirstDifferenceOption)) return RunFirstDifference(argc, argv);
  if (OptionAsked(argc, argv, ExportOption)) return RunExport(argc, argv);
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kiv");
  QCoreApplication::setApplicationName("framebrowser");

  QCommandLineParser parser;
  parser.setApplicationDescription("Shows the pictures of a video one at a time.");
  parser.addHelpOption();
  parser.addPositionalArgument("file", "The video, audio or picture file to open.", "[file]");
  const QCommandLineOption screenshot(
      "screenshot", "Write a PNG of the window after the first picture is shown, then exit.",
      "png");
  parser.addOption(screenshot);
  const QCommandLineOption compare("compare", "Compare the file with B, picture by picture.", "B");
  const QCommandLineOption offset("offset", "B's picture number less the file's (default 0).", "K");
  const QCommandLineOption goTo("goto", "Show the file's picture N (default 0).", "N");
  const QCommandLineOption compareMode("compare-mode", "side, wipe or diff (default side).",
                                       "mode");
  parser.addOptions({compare, offset, goTo, compareMode});
  parser.addOption(QCommandLineOption(
      ExportOption,
      "Write the table of the file's pictures (.csv or .json) without a window, then exit.",
      "table"));
  parser.addOption(QCommandLineOption(
      FirstDifferenceOption,
      "With --compare B: print where B first differs from the file, without a window; exit 0 "
      "when identical, 1 when they differ, 2 on failure."));
  parser.process(application);
  const QStringList files = parser.positionalArguments();
  const QString screenshotFile = parser.value(screenshot);
  framebrowser::TCompareArguments compareArguments;
  compareArguments.Files = int(files.size());
  compareArguments.FileB = Given(parser, compare);
  compareArguments.Offset = Given(parser, offset);
  compareArguments.GoTo = Given(parser, goTo);
  compareArguments.Mode = Given(parser, compareMode);
  framebrowser::TCompareRequest compareRequest;
  if (std::string error;
      !framebrowser::ParseCompareRequest(compareArguments, compareRequest, error))
    return Fail(error);

  framebrowser::TQtMainThreadDispatcher dispatcher;
  kiv::SetShowAboutBox(framebrowser::ShowAboutBox);

  int result = 0;
  {
    framebrowser::TfrmDecoder window;
    window.show();
    QTimer::singleShot(0, &window, [&] {
      const bool opened = files.isEmpty() || window.OpenMediaFile(files.first());
      if (compareRequest.Compare) {
        // A comparison that cannot be set up as asked ends the run with the reason.
        const auto failed = [&] {
          std::fprintf(stderr, "framebrowser: %s\n", qPrintable(window.lblState->text()));
          QCoreApplication::exit(1);
        };
        if (!opened || !window.CompareWith(QString::fromStdString(compareRequest.FileB)))
          return failed();
        framebrowser::TCompareView view = window.CompareView();
        view.Mode = compareRequest.Mode;
        window.SetCompareView(view);
        if (!window.SetCompareOffset(compareRequest.Offset) ||
            (compareRequest.GoTo != 0 && !window.GoTo(QString::number(compareRequest.GoTo))))
          return failed();
      }
      if (screenshotFile.isEmpty()) return;
      // The picture is drawn by now; the status line's labels are laid out for their new
      // texts only by an event still waiting, so that comes first (the texts were cut to the
      // width of the old ones). Then grab renders the window as it stands.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      if (!window.grab().save(screenshotFile, "PNG")) {
        std::fprintf(stderr, "framebrowser: cannot write %s\n", qPrintable(screenshotFile));
        QCoreApplication::exit(1);
        return;
      }
      // The picture of a file that did not open is still written, but the run has failed.
      QCoreApplication::exit(opened ? 0 : 1);
    });
    result = application.exec();
  }
  kiv::SetShowAboutBox(nullptr);
  return result;
}
