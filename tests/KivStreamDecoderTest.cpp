// A decoder on frame threads hands out the same pictures as one on one thread, and tells for
// each picture the packet that one thread would have reported as completing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "FrameCrc.h"
#include "KivDecode.h"
#include "KivPagedPictures.h"
#include "KivPictureCache.h"
#include "KivStreamDecoder.h"
#include "NavigationClips.h"
#include "TestSupport.h"

using namespace kiv;

namespace {

struct TDecodedPicture {
  int64_t Time = AV_NOPTS_VALUE;  // best_effort_timestamp
  uint32_t Checksum = 0;
  bool StampKnown = false;
  TPictureStamp Stamp;
};

uint32_t ChecksumOf(const AVFrame* AFrame) {
  const AVPixelFormat format = AVPixelFormat(AFrame->format);
  const int size = av::av_image_get_buffer_size(format, AFrame->width, AFrame->height, 1);
  std::vector<uint8_t> packed(size_t(size > 0 ? size : 0));
  uint8_t* planes[4];
  int linesizes[4];
  av::av_image_fill_arrays(planes, linesizes, packed.data(), format, AFrame->width, AFrame->height,
                           1);
  av::av_image_copy(planes, linesizes, const_cast<const uint8_t**>(AFrame->data), AFrame->linesize,
                    format, AFrame->width, AFrame->height);
  return kivtest::Adler32(packed.data(), packed.size());
}

// Every picture of the clip's first video stream, decoded on AThreads (AThreadCount threads
// where that is more than one).
std::vector<TDecodedPicture> DecodeAll(const std::string& AClip, TDecoderThreads AThreads,
                                       int AThreadCount) {
  AVFormatContext* opened = nullptr;
  EXPECT_GE(av::avformat_open_input(&opened, kivtest::MediaFile(AClip).c_str(), nullptr, nullptr),
            0);
  TFormatContextPtr input(opened);
  if (!input || av::avformat_find_stream_info(input.get(), nullptr) < 0) return {};
  const int index = av::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(index, 0);
  if (index < 0) return {};

  TKivStreamDecoder decoder;
  const std::string failure = decoder.Open(
      input.get(), index,
      [&](const AVCodec*) {
        AVDictionary* options = nullptr;
        if (AThreadCount > 1)
          av::av_dict_set(&options, "threads", std::to_string(AThreadCount).c_str(), 0);
        return options;
      },
      AThreads);
  EXPECT_EQ(failure, "");
  if (!failure.empty()) return {};
  // Frame threads wherever the codec has them (MPEG-2 and Motion JPEG decode on one).
  if (AThreads == TDecoderThreads::Frames) {
    const bool can = decoder.Context()->codec->capabilities & AV_CODEC_CAP_FRAME_THREADS;
    EXPECT_EQ(decoder.Context()->active_thread_type, can ? FF_THREAD_FRAME : 0);
  }

  std::vector<TDecodedPicture> pictures;
  TPacketPtr packet(av::av_packet_alloc());
  TFramePtr frame(av::av_frame_alloc());
  const AVStream* stream = input->streams[index];
  auto receiveAll = [&] {
    while (decoder.Receive(frame.get()) >= 0) {
      TDecodedPicture picture;
      picture.Time = frame->best_effort_timestamp;
      picture.Checksum = ChecksumOf(frame.get());
      TCompletion completion;
      picture.StampKnown = decoder.Completion(completion);
      if (picture.StampKnown)
        picture.Stamp =
            StampPicture(frame.get(), completion.Packet, completion.FirstFromPacket, stream);
      pictures.push_back(picture);
      av::av_frame_unref(frame.get());
    }
  };
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      EXPECT_GE(decoder.Send(packet.get()), 0);
      receiveAll();
    }
    av::av_packet_unref(packet.get());
  }
  decoder.Send(nullptr);
  receiveAll();
  return pictures;
}

class StreamDecoderTest : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override { ASSERT_TRUE(Loader.LoadAVLib("")) << Loader.LastErrMsg(); }
  TKivDecoder Loader{nullptr};
};

TEST_P(StreamDecoderTest, FrameThreadsGiveThePicturesAndStampsOfOneThread) {
  if (!FrameThreadsInUse) GTEST_SKIP() << "frame threads are off in this build";
  const auto [clip, threads] = GetParam();
  if (kivtest::Damaged(clip)) GTEST_SKIP() << "a damaged file";
  const std::vector<TDecodedPicture> one = DecodeAll(clip, TDecoderThreads::One, 1);
  const std::vector<TDecodedPicture> many = DecodeAll(clip, TDecoderThreads::Frames, threads);
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(many.size(), one.size());
  size_t known = 0;
  for (size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_TRUE(one[i].StampKnown);
    EXPECT_EQ(many[i].Time, one[i].Time);
    EXPECT_EQ(many[i].Checksum, one[i].Checksum);
    if (!many[i].StampKnown) continue;
    ++known;
    EXPECT_EQ(many[i].Stamp.PTS, one[i].Stamp.PTS);
    EXPECT_EQ(many[i].Stamp.OriginalDTS, one[i].Stamp.OriginalDTS);
    EXPECT_EQ(many[i].Stamp.OriginalPTS, one[i].Stamp.OriginalPTS);
    EXPECT_EQ(many[i].Stamp.StreamIndex, one[i].Stamp.StreamIndex);
    EXPECT_EQ(many[i].Stamp.Position, one[i].Stamp.Position);
  }
  // Every picture is matched to its packet, also where packets share a time or have none.
  EXPECT_EQ(known, one.size());
}

class StreamDecoderForgetTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(Loader.LoadAVLib("")) << Loader.LastErrMsg(); }
  TKivDecoder Loader{nullptr};
};

// A decoder left draining with pictures not yet taken (the end of the file was reached, and
// navigation went elsewhere after the first of the last pictures) starts afresh after Forget:
// decoding again from the start gives the pictures of a fresh decoder, none left over.
TEST_P(StreamDecoderForgetTest, NothingOfADrainingDecoderOutlivesForget) {
  const char* clip = GetParam();
  if (kivtest::Damaged(clip)) GTEST_SKIP() << "a damaged file";
  const std::vector<TDecodedPicture> fresh = DecodeAll(clip, TDecoderThreads::One, 1);
  ASSERT_FALSE(fresh.empty());

  AVFormatContext* opened = nullptr;
  ASSERT_GE(av::avformat_open_input(&opened, kivtest::MediaFile(clip).c_str(), nullptr, nullptr),
            0);
  TFormatContextPtr input(opened);
  ASSERT_GE(av::avformat_find_stream_info(input.get(), nullptr), 0);
  const int index = av::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(index, 0);
  TKivStreamDecoder decoder;
  ASSERT_EQ(decoder.Open(
                input.get(), index, [](const AVCodec*) { return nullptr; }, TDecoderThreads::One),
            "");
  TPacketPtr packet(av::av_packet_alloc());
  TFramePtr frame(av::av_frame_alloc());
  // Every packet in, the end sent, and only one of the pictures still held taken out.
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      decoder.Send(packet.get());
      while (decoder.Receive(frame.get()) >= 0) av::av_frame_unref(frame.get());
    }
    av::av_packet_unref(packet.get());
  }
  decoder.Send(nullptr);
  if (decoder.Receive(frame.get()) < 0) GTEST_SKIP() << "the decoder holds back no pictures";
  av::av_frame_unref(frame.get());

  decoder.Forget();
  // The same file from its start, opened afresh so that only the decoder carries anything over.
  opened = nullptr;
  ASSERT_GE(av::avformat_open_input(&opened, kivtest::MediaFile(clip).c_str(), nullptr, nullptr),
            0);
  input.reset(opened);
  std::vector<int64_t> times;
  auto receiveAll = [&] {
    while (decoder.Receive(frame.get()) >= 0) {
      times.push_back(frame->best_effort_timestamp);
      av::av_frame_unref(frame.get());
    }
  };
  while (av::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      decoder.Send(packet.get());
      receiveAll();
    }
    av::av_packet_unref(packet.get());
  }
  decoder.Send(nullptr);
  receiveAll();
  ASSERT_EQ(times.size(), fresh.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], fresh[i].Time) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Clips, StreamDecoderForgetTest,
                         ::testing::ValuesIn(kivtest::NavigationClips), [](const auto& AInfo) {
                           std::string name = AInfo.param;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(Clips, StreamDecoderTest,
                         ::testing::Combine(::testing::ValuesIn(kivtest::NavigationClips),
                                            ::testing::Values(2, 5)),
                         [](const auto& AInfo) {
                           std::string name = std::string(std::get<0>(AInfo.param)) + "_on_" +
                                              std::to_string(std::get<1>(AInfo.param)) + "_threads";
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                           return name;
                         });

// Decoders take their pictures from pages of their own (not the C library's heap, which keeps
// what it is given back): while a file is open its pictures live in such pages, and closing
// the file gives every one of them back to the system, also those of the work behind the
// caller and of kept pictures.
TEST(PagedPictures, ClosingAFileGivesEveryPictureBufferBack) {
  TKivDecoder decoder;
  ASSERT_TRUE(decoder.LoadAVLib("")) << decoder.LastErrMsg();
  for (const char* clip : {"h264_bframes.mp4", "nav_hevc_opengop.mkv", "nav_vp9_altref.webm",
                           "mpeg2.ts", "mjpeg.avi", "compare_a.mkv"}) {
    SCOPED_TRACE(clip);
    const size_t before = PagedPictureBuffersMapped();
    ASSERT_TRUE(decoder.LoadFile(kivtest::MediaFile(clip))) << decoder.LastErrMsg();
    ASSERT_TRUE(decoder.DecodeFrame(20)) << decoder.LastErrMsg();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(decoder.Decode());
    ASSERT_TRUE(decoder.DecodePreviousFrame());
    EXPECT_EQ(decoder.FrameNumber(), 22);
    EXPECT_GT(PagedPictureBuffersMapped(), before);
    decoder.CloseFile();
    EXPECT_EQ(PagedPictureBuffersMapped(), before);
  }
}

// The decoder's threads take picture buffers from the pool themselves: the libraries do not
// hand each request to the caller's thread and warn that the callback is not marked safe.
std::mutex LibraryWarningsLock;
std::vector<std::string> LibraryWarnings;  // guarded by LibraryWarningsLock

void KeepWarnings(void*, int ALevel, const char* AFormat, va_list AArgs) {
  if (ALevel > AV_LOG_WARNING) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, AFormat, AArgs);
  std::lock_guard<std::mutex> lock(LibraryWarningsLock);
  LibraryWarnings.push_back(line);
}

TEST(PagedPictures, FrameThreadsTakeBuffersWithoutAWarning) {
  if (!FrameThreadsInUse) GTEST_SKIP() << "frame threads are off in this build";
  TKivDecoder loader;
  ASSERT_TRUE(loader.LoadAVLib("")) << loader.LastErrMsg();
  av::av_log_set_callback(KeepWarnings);
  const std::vector<TDecodedPicture> pictures =
      DecodeAll("h264_bframes.mp4", TDecoderThreads::Frames, 2);
  av::av_log_set_callback(av::av_log_default_callback);
  EXPECT_FALSE(pictures.empty());
  std::lock_guard<std::mutex> lock(LibraryWarningsLock);
  for (const std::string& warning : LibraryWarnings) ADD_FAILURE() << warning;
}

}  // namespace
