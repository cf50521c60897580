// Reading H.264 and HEVC packets for what the index needs: whether a key flag is only the
// start of a gradual refresh, and whether a picture is an HEVC leading picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivNalUnits.h"

using namespace kiv;

namespace {

using TBytes = std::vector<uint8_t>;

// The start of an avcC record saying that units carry four-byte length prefixes.
const TBytes AvcCFourByteLengths = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00};

struct TNalCase {
  const char* Name;
  AVCodecID Codec;
  TBytes Extradata;
  TBytes Packet;
  bool GradualRecoveryOnly;
  bool LeadingPicture;
};

const TNalCase NalCases[] = {
    // SPS, then an IDR slice.
    {"H264Idr", AV_CODEC_ID_H264, {}, {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x65, 0x88}, false, false},
    // A recovery point SEI with recovery_frame_cnt 3 (ue 00100), then a non-IDR slice.
    {"H264GradualRefresh",
     AV_CODEC_ID_H264,
     {},
     {0, 0, 1, 0x06, 0x06, 0x01, 0x24, 0x80, 0, 0, 1, 0x41, 0x9A},
     true,
     false},
    // recovery_frame_cnt 0: an open group's key frame, which stays one.
    {"H264RecoveryAtOnce",
     AV_CODEC_ID_H264,
     {},
     {0, 0, 1, 0x06, 0x06, 0x01, 0xC0, 0x80, 0, 0, 1, 0x41, 0x9A},
     false,
     false},
    // The same refresh with length prefixes, after a message whose payload needs an
    // emulation prevention byte (00 00 00 written as 00 00 03 00).
    {"H264LengthPrefixedWithEscapes",
     AV_CODEC_ID_H264,
     AvcCFourByteLengths,
     {0, 0, 0, 11, 0x06, 0x05, 0x03, 0, 0, 3, 0, 0x06, 0x01, 0x24, 0x80, 0, 0, 0, 2, 0x41, 0x9A},
     true,
     false},
    // A unit length beyond the packet: nothing is read from it.
    {"H264TruncatedUnit",
     AV_CODEC_ID_H264,
     AvcCFourByteLengths,
     {0, 0, 0, 40, 0x06, 0x06},
     false,
     false},
    // HEVC: a parameter set before a RASL picture; a CRA picture; a RADL picture.
    {"HevcRasl",
     AV_CODEC_ID_HEVC,
     {},
     {0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x10, 0x01, 0xAF},
     false,
     true},
    {"HevcCra", AV_CODEC_ID_HEVC, {}, {0, 0, 0, 1, 0x2A, 0x01, 0xAF}, false, false},
    {"HevcRadl", AV_CODEC_ID_HEVC, {}, {0, 0, 1, 0x0C, 0x01, 0xAF}, false, true},
};

class NalPacketReaderTest : public ::testing::TestWithParam<TNalCase> {};

TEST_P(NalPacketReaderTest, ReadsWhatTheIndexNeeds) {
  const TNalCase& c = GetParam();
  AVCodecParameters parameters{};
  parameters.codec_id = c.Codec;
  TBytes extradata = c.Extradata;
  parameters.extradata = extradata.empty() ? nullptr : extradata.data();
  parameters.extradata_size = int(extradata.size());
  const TNalPacketReader reader(parameters);
  ASSERT_TRUE(reader.Reads());
  const TNalPacketInfo info = reader.Read(c.Packet.data(), c.Packet.size());
  EXPECT_EQ(info.GradualRecoveryOnly, c.GradualRecoveryOnly);
  EXPECT_EQ(info.LeadingPicture, c.LeadingPicture);
}

INSTANTIATE_TEST_SUITE_P(Packets, NalPacketReaderTest, ::testing::ValuesIn(NalCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(NalPacketReaderTest, OtherCodecsAreNotRead) {
  AVCodecParameters parameters{};
  parameters.codec_id = AV_CODEC_ID_MPEG2VIDEO;
  EXPECT_FALSE(TNalPacketReader(parameters).Reads());
}

}  // namespace

namespace {

// The encoder's note is the SEI unit with unregistered user data, found behind other units and
// framed again as the stream frames its units.
TEST(NalPacketReaderTest, FindsTheEncodersNoteAndFramesItAsTheStreamDoes) {
  const TBytes note = {0x06, 0x05, 0x02, 'x', '2', 0x80};
  TBytes annexB = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1};
  annexB.insert(annexB.end(), note.begin(), note.end());
  annexB.insert(annexB.end(), {0, 0, 1, 0x65, 0x88});
  AVCodecParameters parameters{};
  parameters.codec_id = AV_CODEC_ID_H264;
  const TNalPacketReader startCodes(parameters);
  EXPECT_EQ(startCodes.EncoderNote(annexB.data(), annexB.size()), note);
  TBytes framed = {0, 0, 0, 1};
  framed.insert(framed.end(), note.begin(), note.end());
  EXPECT_EQ(startCodes.Framed(note), framed);

  TBytes extradata = AvcCFourByteLengths;
  parameters.extradata = extradata.data();
  parameters.extradata_size = int(extradata.size());
  const TNalPacketReader lengths(parameters);
  framed = {0, 0, 0, uint8_t(note.size())};
  framed.insert(framed.end(), note.begin(), note.end());
  EXPECT_EQ(lengths.Framed(note), framed);
  // A recovery point SEI is no note.
  const TBytes recovery = {0, 0, 0, 4, 0x06, 0x06, 0x01, 0x24};
  EXPECT_TRUE(lengths.EncoderNote(recovery.data(), recovery.size()).empty());
}

}  // namespace
