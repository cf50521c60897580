#include "KivNalUnits.h"

#include <vector>

namespace kiv {

namespace {

constexpr int H264Idr = 5;
constexpr int H264Sei = 6;
constexpr int H264SeiRecoveryPoint = 6;
constexpr int H264SeiUserDataUnregistered = 5;
constexpr int HevcFirstNonPicture = 32;  // HEVC units below this carry a picture
constexpr int HevcRadlN = 6, HevcRaslR = 9;

// The unit's payload without its emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> Unescape(const uint8_t* AData, size_t ASize) {
  std::vector<uint8_t> out;
  out.reserve(ASize);
  int zeros = 0;
  for (size_t i = 0; i < ASize; ++i) {
    if (zeros >= 2 && AData[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = AData[i] == 0 ? zeros + 1 : 0;
    out.push_back(AData[i]);
  }
  return out;
}

// An exp-Golomb ue(v) at the start of AData; -1 when it does not fit.
int64_t ReadUnsignedGolomb(const std::vector<uint8_t>& AData, size_t AStart) {
  size_t bit = AStart * 8;
  const size_t end = AData.size() * 8;
  auto next = [&]() { return (AData[bit / 8] >> (7 - bit % 8)) & 1; };
  int leadingZeros = 0;
  while (bit < end && next() == 0) {
    ++bit;
    if (++leadingZeros > 31) return -1;
  }
  if (bit >= end) return -1;
  ++bit;  // the one that ends the zeros
  int64_t value = 0;
  for (int i = 0; i < leadingZeros; ++i, ++bit) {
    if (bit >= end) return -1;
    value = (value << 1) | next();
  }
  return (int64_t(1) << leadingZeros) - 1 + value;
}

// Calls AVisit(type, payload start) for each message of an H.264 SEI unit (its payload
// without emulation prevention in ASei) until it returns false.
template <typename TVisit>
void ForEachSeiMessage(const std::vector<uint8_t>& ASei, TVisit AVisit) {
  size_t at = 0;
  auto readVarying = [&](int64_t& AValue) {
    AValue = 0;
    while (at < ASei.size() && ASei[at] == 0xFF) AValue += ASei[at++];
    if (at >= ASei.size()) return false;
    AValue += ASei[at++];
    return true;
  };
  // Messages until the trailing bits (0x80).
  while (at < ASei.size() && ASei[at] != 0x80) {
    int64_t type = 0, size = 0;
    if (!readVarying(type) || !readVarying(size) || at + size_t(size) > ASei.size()) return;
    if (!AVisit(type, at)) return;
    at += size_t(size);
  }
}

// The recovery_frame_cnt of an H.264 SEI unit's recovery point message; -1 when it has none.
int64_t RecoveryFrameCount(const uint8_t* AUnit, size_t ASize) {
  const std::vector<uint8_t> sei = Unescape(AUnit + 1, ASize - 1);
  int64_t count = -1;
  ForEachSeiMessage(sei, [&](int64_t AType, size_t AAt) {
    if (AType != H264SeiRecoveryPoint) return true;
    count = ReadUnsignedGolomb(sei, AAt);
    return false;
  });
  return count;
}

// Whether an H.264 SEI unit carries unregistered user data.
bool HasUserData(const uint8_t* AUnit, size_t ASize) {
  bool found = false;
  ForEachSeiMessage(Unescape(AUnit + 1, ASize - 1), [&](int64_t AType, size_t) {
    found = AType == H264SeiUserDataUnregistered;
    return !found;
  });
  return found;
}

}  // namespace

TNalPacketReader::TNalPacketReader(const AVCodecParameters& AParameters)
    : FCodec(AParameters.codec_id) {
  // avcC and hvcC records start with version 1 and say how long the length prefixes are;
  // Annex B extradata starts with a start code.
  const uint8_t* extra = AParameters.extradata;
  const int size = AParameters.extradata_size;
  if (!extra || size < 1 || extra[0] != 1) return;
  if (FCodec == AV_CODEC_ID_H264 && size >= 7)
    FLengthSize = (extra[4] & 3) + 1;
  else if (FCodec == AV_CODEC_ID_HEVC && size >= 23)
    FLengthSize = (extra[21] & 3) + 1;
}

template <typename TVisit>
void TNalPacketReader::ForEachUnit(const uint8_t* AData, size_t ASize, TVisit AVisit) const {
  if (!AData) return;
  if (FLengthSize > 0) {
    size_t at = 0;
    while (at + size_t(FLengthSize) <= ASize) {
      size_t length = 0;
      for (int i = 0; i < FLengthSize; ++i) length = (length << 8) | AData[at + size_t(i)];
      at += size_t(FLengthSize);
      if (length == 0 || length > ASize - at) return;
      if (!AVisit(AData + at, length)) return;
      at += length;
    }
    return;
  }
  // Start codes: 00 00 01 (a fourth leading zero belongs to the one before).
  auto startAfter = [&](size_t AFrom) {
    for (size_t i = AFrom; i + 3 <= ASize; ++i)
      if (AData[i] == 0 && AData[i + 1] == 0 && AData[i + 2] == 1) return i;
    return ASize;
  };
  size_t start = startAfter(0);
  while (start < ASize) {
    const size_t unit = start + 3;
    size_t next = startAfter(unit);
    size_t end = next;
    while (end > unit && AData[end - 1] == 0) --end;
    if (end > unit && !AVisit(AData + unit, end - unit)) return;
    start = next;
  }
}

TNalPacketInfo TNalPacketReader::Read(const uint8_t* AData, size_t ASize) const {
  TNalPacketInfo info;
  if (FCodec == AV_CODEC_ID_H264) {
    bool idr = false;
    int64_t recovery = -1;
    ForEachUnit(AData, ASize, [&](const uint8_t* AUnit, size_t ASizeOfUnit) {
      const int type = AUnit[0] & 0x1F;
      if (type == H264Idr) idr = true;
      if (type == H264Sei && recovery < 0) recovery = RecoveryFrameCount(AUnit, ASizeOfUnit);
      return !idr;
    });
    info.GradualRecoveryOnly = !idr && recovery > 0;
  } else if (FCodec == AV_CODEC_ID_HEVC) {
    ForEachUnit(AData, ASize, [&](const uint8_t* AUnit, size_t ASizeOfUnit) {
      if (ASizeOfUnit < 2) return true;
      const int type = (AUnit[0] >> 1) & 0x3F;
      if (type >= HevcFirstNonPicture) return true;
      info.LeadingPicture = type >= HevcRadlN && type <= HevcRaslR;
      return false;
    });
  }
  return info;
}

std::vector<uint8_t> TNalPacketReader::EncoderNote(const uint8_t* AData, size_t ASize) const {
  std::vector<uint8_t> note;
  if (FCodec != AV_CODEC_ID_H264) return note;
  ForEachUnit(AData, ASize, [&](const uint8_t* AUnit, size_t ASizeOfUnit) {
    if ((AUnit[0] & 0x1F) != H264Sei || !HasUserData(AUnit, ASizeOfUnit)) return true;
    note.assign(AUnit, AUnit + ASizeOfUnit);
    return false;
  });
  return note;
}

std::vector<uint8_t> TNalPacketReader::Framed(const std::vector<uint8_t>& AUnit) const {
  std::vector<uint8_t> framed;
  if (FLengthSize > 0) {
    for (int i = FLengthSize - 1; i >= 0; --i)
      framed.push_back(uint8_t((AUnit.size() >> (8 * i)) & 0xFF));
  } else {
    framed = {0, 0, 0, 1};
  }
  framed.insert(framed.end(), AUnit.begin(), AUnit.end());
  return framed;
}

}  // namespace kiv
