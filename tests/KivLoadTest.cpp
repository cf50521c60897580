/*
 * Tests for TKivLoader, which opens FFmpeg and companion shared libraries by derived or overridden
 * file names, from a set directory or the system search path. It binds their entry points into the
 * av:: function pointers and clears them again on unload. Each fixture test starts from a fresh
 * Loader, and TearDown restores names, path, logger flag and the process-wide LoaderHooks, so
 * tests may run in any order. Helpers link the system libraries into a temporary directory, ask
 * dladdr which file an entry point came from, and check that no member of a set keeps a handle.
 */
#include "KivLoad.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "AVCodecStubs.h"
#include "AVDeviceStubs.h"
#include "AVFilterStubs.h"
#include "AVFormatStubs.h"
#include "AVUtilStubs.h"
#include "MyUtilStubs.h"
#include "SwResampleStubs.h"
#include "SwScaleStubs.h"
#include "TestSupport.h"

using namespace kiv;
using kivtest::TempDir;


namespace {

// The AV set in TLibrary order, myUtil included; LinkSystemLibraries walks it but skips myUtil,
// whose file is the C library.
const std::vector<TLibrary> AVMembers = {avCodec,    avFilter, avFormat, avUtil,
                                         swResample, swScale,  myUtil};

using kivtest::AVFile;

// AVFile joins a base name with the major version of the headers compiled against, so expectations
// follow whatever FFmpeg the build uses.
const std::string AVCodecFile = AVFile("avcodec", LIBAVCODEC_VERSION_MAJOR);
const std::string AVFormatFile = AVFile("avformat", LIBAVFORMAT_VERSION_MAJOR);
const std::string AVUtilFile = AVFile("avutil", LIBAVUTIL_VERSION_MAJOR);
const std::string SwScaleFile = AVFile("swscale", LIBSWSCALE_VERSION_MAJOR);

// Maps a library to the file name the loader derives when no override is set, for comparing
// against LibraryNames and for linking.
std::string SystemFile(TLibrary ALibrary) {
  // Indexed by TLibrary value, so the order must follow the enum: ten entries, index 7 (myUtil)
  // being libc.so.6, which is why _snprintf later resolves from the C library.
  static const std::string names[] = {AVCodecFile,
                                      AVFile("avdevice", LIBAVDEVICE_VERSION_MAJOR),
                                      AVFile("avfilter", LIBAVFILTER_VERSION_MAJOR),
                                      AVFormatFile,
                                      AVUtilFile,
                                      AVFile("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
                                      SwScaleFile,
                                      "libc.so.6",
                                      "libSoundTouchDll.so.1",
                                      "libmfx.so.1"};
  return names[ALibrary];
}

// Every test leaves the process-wide loader as it found it.
class LoaderTest : public ::testing::Test {
 protected:
  // Tests replace hooks with lambdas capturing locals; the copy lets TearDown put the originals
  // back before those locals die.
  void SetUp() override { SavedHooks = LoaderHooks(); }
  void TearDown() override {
    // Unloading first closes every handle and clears bound pointers before names and path are
    // reset.
    Loader.Unload(AllLibraries);
    // An empty name drops the override and returns to the derived name, as the file-name test
    // checks.
    for (int i = 0; i < LibraryCount; ++i) Loader.SetLibraryNames(TLibrary(i), "");
    Loader.SetLibraryPath("");
    // True is the state the other tests expect; the hooks test turns it off.
    Loader.SetInstallLogger(true);
    LoaderHooks() = SavedHooks;
  }
  TLoaderHooks SavedHooks;

  // A library directory holding links to the system's FFmpeg libraries.
  static void LinkSystemLibraries(const TempDir& ADir, std::vector<TLibrary> AExcept = {}) {
    // AExcept leaves members out, so a test can have one fall back to the system or write a broken
    // file in its place.
    for (TLibrary lib : AVMembers) {
      if (lib == myUtil) continue;
      if (std::find(AExcept.begin(), AExcept.end(), lib) != AExcept.end()) continue;
      ADir.Link(SystemFile(lib), kivtest::SystemLibDir + "/" + SystemFile(lib));
    }
  }

  // Checks both the Loaded answer and the static Status handle, since a library could report
  // unloaded yet keep a handle.
  void ExpectAllUnloaded(TLibraries ASet) {
    for (int i = 0; i < LibraryCount; ++i) {
      if (!ASet.Contains(TLibrary(i))) continue;
      EXPECT_FALSE(Loader.Loaded(TLibrary(i))) << LibraryItems[i].Name;
      EXPECT_EQ(TKivLoader::Status(TLibrary(i)).Handle, nullptr) << LibraryItems[i].Name;
    }
  }

  // The file an entry point was resolved from.
  static std::string ObjectOf(const void* AAddress) {
    // dladdr returns 0 for an address outside any loaded object, and the empty string then makes
    // comparisons fail rather than read a null name.
    Dl_info info{};
    return dladdr(AAddress, &info) && info.dli_fname ? info.dli_fname : "";
  }

  TKivLoader Loader;
};

TEST(LibrarySets, HaveTheirBitValues) {
  // Ten libraries give 1023; the AV set is bits 0, 2–7: 1+4+8+16+32+64+128 = 253, leaving out
  // avDevice (bit 1) and the two companions.
  EXPECT_EQ(AllLibraries.Bits(), 1023);
  EXPECT_EQ(AVLibraries.Bits(), 253);
  EXPECT_FALSE(AVLibraries.Contains(avDevice));
  EXPECT_FALSE(AVLibraries.Contains(libSoundTouch));
  EXPECT_TRUE(AVLibraries.Contains(myUtil));
}

TEST_F(LoaderTest, FileNamesFollowTheRuleUnlessOverridden) {
  for (int i = 0; i < LibraryCount; ++i)
    EXPECT_EQ(Loader.LibraryNames(TLibrary(i)), SystemFile(TLibrary(i)));
  Loader.SetLibraryNames(avUtil, "/opt/ffmpeg/libavutil.so");
  EXPECT_EQ(Loader.LibraryNames(avUtil), "/opt/ffmpeg/libavutil.so");
  Loader.SetLibraryNames(avUtil, "");
  EXPECT_EQ(Loader.LibraryNames(avUtil), AVUtilFile);
}

TEST_F(LoaderTest, LoadsTheSystemLibrariesByBareNameAndUnloadsThem) {
  ASSERT_TRUE(Loader.Load(AVLibraries)) << Loader.LastErrMsg();
  EXPECT_TRUE(Loader.Loaded(AVLibraries));
  EXPECT_NO_THROW(Loader.CheckLibAV(AVLibraries));
  // Required entry points of every member are bound after a successful set load.
  EXPECT_NE(av::avcodec_open2, nullptr);
  EXPECT_NE(av::avformat_open_input, nullptr);
  EXPECT_NE(av::av_log, nullptr);
  EXPECT_NE(av::_snprintf, nullptr);
  // Names only some builds export stay empty without failing the load.
  EXPECT_EQ(av::ff_guess_image2_codec, nullptr);
  EXPECT_EQ(av::kivra_set_memory_protocol_callback, nullptr);
  EXPECT_EQ(av::av_lockmgr_register, nullptr);

  char text[16];
  // Calling through the bound pointer shows it reached a working formatter, not just a non-null
  // address.
  av::_snprintf(text, sizeof text, "%d-%s", 42, "x");
  EXPECT_STREQ(text, "42-x");
  EXPECT_STREQ(av::avcodec_get_name(AV_CODEC_ID_H264), "h264");

  // Unload must clear optional and required pointers alike, including ones from the C library.
  Loader.Unload(AVLibraries);
  ExpectAllUnloaded(AVLibraries);
  EXPECT_EQ(av::avcodec_open2, nullptr);
  EXPECT_EQ(av::avformat_network_deinit, nullptr);
  EXPECT_EQ(av::_snprintf, nullptr);
}

TEST_F(LoaderTest, LoadsFromALibraryDirectoryGivenWithoutTrailingSlash) {
  // The path is handed over without a trailing slash, so the loader must add the separator itself.
  TempDir dir("Lib AV ü");  // spaces and non-ASCII letters in the path
  LinkSystemLibraries(dir);
  Loader.SetLibraryPath(dir.Path());
  ASSERT_TRUE(Loader.Load(AVLibraries)) << Loader.LastErrMsg();
  EXPECT_EQ(ObjectOf(reinterpret_cast<void*>(av::avcodec_open2)), dir.File(AVCodecFile));
  // The C library is a system library: never taken from the directory.
  EXPECT_EQ(ObjectOf(reinterpret_cast<void*>(av::_snprintf)).find(dir.Path()),
            std::string::npos);
}

TEST_F(LoaderTest, MissingDirectoryOrMissingMemberFallsBackToTheSystem) {
  TempDir dir;
  // swScale is not linked, so it must come from the system search while the others come from the
  // directory.
  LinkSystemLibraries(dir, {swScale});
  Loader.SetLibraryPath(dir.Path());
  ASSERT_TRUE(Loader.Load(AVLibraries)) << Loader.LastErrMsg();
  EXPECT_EQ(ObjectOf(reinterpret_cast<void*>(av::sws_scale)).find(dir.Path()), std::string::npos);
  EXPECT_EQ(ObjectOf(reinterpret_cast<void*>(av::avcodec_open2)), dir.File(AVCodecFile));
  Loader.Unload(AVLibraries);
  // A directory that does not exist makes every member fall back rather than fail.
  Loader.SetLibraryPath(dir.Path() + "/does-not-exist");
  EXPECT_TRUE(Loader.Load(AVLibraries)) << Loader.LastErrMsg();
}

TEST_F(LoaderTest, ABrokenMemberUnloadsTheWholeSetAndIsNamed) {
  TempDir dir;
  LinkSystemLibraries(dir, {swScale});
  // A text file under the library's name opens as a file but fails as a shared object.
  dir.Write(SwScaleFile, "not a shared library\n");
  Loader.SetLibraryPath(dir.Path());
  ASSERT_TRUE(Loader.Load(avCodec));  // loaded before the set: unloaded with it
  EXPECT_FALSE(Loader.Load(AVLibraries));
  // rfind(prefix, 0) == 0 is a starts-with test, as the message ends with a system error text that
  // can vary.
  EXPECT_EQ(Loader.LastErrMsg().rfind("Load library " + dir.File(SwScaleFile) + " error(#8): ", 0),
            0u)
      << Loader.LastErrMsg();
  // A failing set unloads all its members, even avCodec, which was loaded on its own beforehand.
  ExpectAllUnloaded(AVLibraries);
  EXPECT_EQ(av::avcodec_open2, nullptr);
}

// The bracketed number tells a missing file (#2) from an unloadable one (#8); the message names
// the full path tried, or the bare name when no directory is set.
TEST_F(LoaderTest, FailedOpensNameTheFileAndTellMissingFromUnloadable) {
  TempDir dir;
  dir.Write("garbage.so", "garbage");
  struct Case {
    const char* title;
    std::string path;
    std::string override_;
    std::string expectedPrefix;
  } cases[] = {
      {"missing everywhere, bare name", "", "libkiv-missing.so.1",
       "Load library libkiv-missing.so.1 error(#2): libkiv-missing.so.1: cannot open shared "
       "object file: No such file or directory"},
      {"missing everywhere, from a directory", dir.Path(), "libkiv-missing.so.1",
       "Load library " + dir.File("libkiv-missing.so.1") + " error(#2): "},
      {"not a library, by override path", "", dir.File("garbage.so"),
       "Load library " + dir.File("garbage.so") + " error(#8): "},
      {"a directory as override", "", dir.Path() + "/",
       "Load library " + dir.Path() + "/ error(#2): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Loader.SetLibraryPath(c.path);
    Loader.SetLibraryNames(libMFX, c.override_);
    EXPECT_FALSE(Loader.Load(libMFX));
    EXPECT_EQ(Loader.LastErrMsg().rfind(c.expectedPrefix, 0), 0u) << Loader.LastErrMsg();
    EXPECT_FALSE(Loader.Loaded(libMFX));
    EXPECT_EQ(TKivLoader::Status(libMFX).Handle, nullptr);
  }
}

// Each fake avcodec lacks required symbols; the error names the first missing one in the loader's
// binding order, not all of them.
TEST_F(LoaderTest, AMissingRequiredEntryPointFailsAndNamesTheFirstMissing) {
  struct Case {
    const char* fake;
    const char* missing;
  } cases[] = {
      {"fake_avcodec_no_qsv", "av_qsv_alloc_context"},
      // avcodec_find_decoder comes before avcodec_open2 in the list.
      {"fake_avcodec_two_missing", "avcodec_find_decoder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake);
    std::string file = kivtest::FakesDir(c.fake) + "/" + AVCodecFile;
    Loader.SetLibraryNames(avCodec, file);
    EXPECT_FALSE(Loader.Load(avCodec));
    std::string expected = "Load function " + std::string(c.missing) + "@" + file + " error: ";
    EXPECT_EQ(Loader.LastErrMsg().rfind(expected, 0), 0u) << Loader.LastErrMsg();
    // The name must also turn up after the prefix, in the system error text.
    EXPECT_NE(Loader.LastErrMsg().find(c.missing, expected.size()), std::string::npos);
    EXPECT_FALSE(Loader.Loaded(avCodec));
    EXPECT_EQ(TKivLoader::Status(avCodec).Handle, nullptr);
  }
}

TEST_F(LoaderTest, FormatLibraryStartsAndStopsTheNetworkLayerAroundItsBindings) {
  std::string file = kivtest::FakesDir("fake_avformat") + "/" + AVFormatFile;
  Loader.SetLibraryNames(avFormat, file);
  ASSERT_TRUE(Loader.Load(avFormat)) << Loader.LastErrMsg();
  // RTLD_NOLOAD yields the handle the loader already holds without opening anything; the dlclose
  // below drops the reference it added.
  void* fake = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fake, nullptr);
  // The fake exports int counters of its network start and stop calls.
  auto counter = [&](const char* AName) { return *static_cast<int*>(dlsym(fake, AName)); };
  EXPECT_EQ(counter("fake_network_init_calls"), 1);
  EXPECT_EQ(counter("fake_network_deinit_calls"), 0);
  // This pointer is bound before the start-up call, so it is set even though the fake reaches the
  // start-up.
  EXPECT_NE(av::av_guess_frame_rate, nullptr);  // bound before the start-up call
  EXPECT_EQ(av::ff_guess_image2_codec, nullptr);
  // Unloading calls the stop once and then clears the format pointers.
  Loader.Unload(avFormat);
  EXPECT_EQ(counter("fake_network_init_calls"), 1);
  EXPECT_EQ(counter("fake_network_deinit_calls"), 1);
  EXPECT_EQ(av::avformat_network_deinit, nullptr);
  EXPECT_EQ(av::avformat_open_input, nullptr);
  EXPECT_EQ(av::kivra_reset_memory_protocol_callback, nullptr);
  dlclose(fake);
}

TEST_F(LoaderTest, ALibraryOfAnotherMajorVersionIsRefusedBeforeItIsStarted) {
  std::string file = kivtest::FakesDir("fake_avformat_next_major") + "/" + AVFormatFile;
  Loader.SetLibraryNames(avFormat, file);
  EXPECT_FALSE(Loader.Load(avFormat));
  // The fake reports the major version after the one of the headers compiled against.
  const std::string next = std::to_string(LIBAVFORMAT_VERSION_MAJOR + 1);
  // The message states the version found and the major the build expects.
  EXPECT_EQ(Loader.LastErrMsg(), "Load library " + file + " error: it is libavformat " + next +
                                     ".1.100, but Kiv was built for major version " +
                                     std::to_string(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_FALSE(Loader.Loaded(avFormat));
  EXPECT_EQ(TKivLoader::Status(avFormat).Handle, nullptr);
  EXPECT_EQ(av::avformat_open_input, nullptr);
  // Refused before binding, so the network layer was never started.
  void* fake = dlopen(file.c_str(), RTLD_NOW);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(*static_cast<int*>(dlsym(fake, "fake_network_init_calls")), 0);
  dlclose(fake);
}

// Load, Loaded and Unload reject an empty set as a programming error; CheckLibAV accepts it as
// nothing to check.
TEST_F(LoaderTest, EmptySetsAreProgrammingErrors) {
  EXPECT_THROW(Loader.Load(TLibraries{}), EAssertionFailed);
  EXPECT_THROW(Loader.Loaded(TLibraries{}), EAssertionFailed);
  EXPECT_THROW(Loader.Unload(TLibraries{}), EAssertionFailed);
  EXPECT_NO_THROW(Loader.CheckLibAV(TLibraries{}));
  try {
    Loader.Load(TLibraries{});
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (KivLoad)");
  }
}

// With only avUtil loaded, avCodec (bit 0) is the lowest missing member and is named by base name,
// not file name.
TEST_F(LoaderTest, CheckLibAVNamesTheLowestMissingMemberByBaseName) {
  ASSERT_TRUE(Loader.Load(avUtil));
  try {
    Loader.CheckLibAV(AVLibraries);
    FAIL() << "no error raised";
  } catch (const ELibraryNotLoaded& e) {
    EXPECT_STREQ(e.what(), "Library avcodec not loaded.");
  }
  // A set counts as loaded only when every member is.
  EXPECT_FALSE(Loader.Loaded(AVLibraries));
  EXPECT_TRUE(Loader.Loaded(TLibraries{avUtil}));
}

// Changing a loaded library's name unloads it and clears its pointers, so the next Load opens the
// new file.
TEST_F(LoaderTest, SettingAnOverrideUnloadsThatLibraryFirst) {
  ASSERT_TRUE(Loader.Load(avUtil));
  Loader.SetLibraryNames(avUtil, kivtest::SystemLibDir + "/" + AVUtilFile);
  EXPECT_FALSE(Loader.Loaded(avUtil));
  EXPECT_EQ(av::av_log, nullptr);
  ASSERT_TRUE(Loader.Load(avUtil));
}

// LastErrMsg keeps the last failure; a later success does not clear it.
TEST_F(LoaderTest, AFailureTextOutlivesLaterSuccess) {
  Loader.SetLibraryNames(libMFX, "libkiv-missing.so.1");
  EXPECT_FALSE(Loader.Load(libMFX));
  const std::string failure = Loader.LastErrMsg();
  ASSERT_TRUE(Loader.Load(avUtil));
  EXPECT_EQ(Loader.LastErrMsg(), failure);
}

// Loaded hooks run on every successful Load, even one that opens nothing; UtilLoaded also needs
// the install-logger flag; the unloading hook runs only when a library was actually loaded.
TEST_F(LoaderTest, HooksRunOnEverySuccessfulLoadOfTheirLibrary) {
  int codecLoaded = 0, codecUnloading = 0, utilLoaded = 0;
  LoaderHooks().CodecLoaded = [&] { ++codecLoaded; };
  LoaderHooks().CodecUnloading = [&] { ++codecUnloading; };
  LoaderHooks().UtilLoaded = [&] { ++utilLoaded; };
  ASSERT_TRUE(Loader.Load(avCodec));
  ASSERT_TRUE(Loader.Load(avCodec));  // already loaded: nothing opened, the hook runs again
  EXPECT_EQ(codecLoaded, 2);
  Loader.SetInstallLogger(false);
  ASSERT_TRUE(Loader.Load(avUtil));
  EXPECT_EQ(utilLoaded, 0);
  Loader.SetInstallLogger(true);
  ASSERT_TRUE(Loader.Load(avUtil));
  EXPECT_EQ(utilLoaded, 1);
  Loader.Unload(avCodec);
  Loader.Unload(avCodec);  // not loaded: nothing to do
  EXPECT_EQ(codecUnloading, 1);
}

TEST_F(LoaderTest, CompanionLibrariesLoad) {
  for (TLibrary lib : {avDevice, libSoundTouch, libMFX}) {
    SCOPED_TRACE(LibraryItems[lib].Name);
    // The media SDK's dispatcher is packaged for Debian 12 only.
    if (lib == libMFX && !std::filesystem::exists(kivtest::SystemLibDir + "/" + SystemFile(lib)))
      continue;
    EXPECT_TRUE(Loader.Load(lib)) << Loader.LastErrMsg();
  }
}

// The list helper hands exactly the entries before the terminator to the option, as bytes.
TEST(OptSetIntList, PassesTheEntriesBeforeTheTerminator) {
  // Static so the lambda below captures nothing and converts to the plain function pointer
  // av_opt_set_bin holds.
  static std::vector<int> seen;
  av::av_opt_set_bin = [](void*, const char*, const uint8_t* AData, int ASize, int) {
    const int* first = reinterpret_cast<const int*>(AData);
    // ASize is in bytes: {3, 0, 5} arrives as 12 bytes, read back as 12 / 4 = 3 ints.
    seen.assign(first, first + ASize / int(sizeof(int)));
    return 0;
  };
  struct TCase {
    const char* name;
    std::vector<int> list;  // terminated by -1
    std::vector<int> expected;
  };
  const TCase cases[] = {
      {"terminator only", {-1}, {}},
      {"one entry", {7, -1}, {7}},
      {"entries after the terminator are not read", {3, 0, 5, -1, 9}, {3, 0, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so a case where the option is never set shows up as a mismatch.
    seen = {42};
    // uint64_t(-1) passes the -1 terminator in the unsigned form the helper takes.
    EXPECT_EQ(av::av_opt_set_int_list(nullptr, "pix_fmts", c.list.data(), uint64_t(-1), 0), 0);
    EXPECT_EQ(seen, c.expected);
  }
  // Cleared so no later test calls a lambda writing to this test's vector.
  av::av_opt_set_bin = nullptr;
}

}  // namespace
