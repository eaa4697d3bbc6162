#include "synth/SoundParams.h"

#include <bit>

namespace chirpel {

void resetParams(SoundParams& params) {
  const uint8_t pad = params.padByte;
  params = SoundParams{};
  params.superSample = 8;
  params.baseFreq = 0.3f;
  params.sustain = 0.3f;
  params.decay = 0.4f;
  params.lpfFreq = 1.0f;
  params.padByte = pad;
}

uint32_t fieldBits(const SoundParams& params, const SoundField& field) {
  switch (field.kind) {
    case FieldKind::kInt32:
      return uint32_t(params.*field.int32Member);
    case FieldKind::kFloat:
      return std::bit_cast<uint32_t>(params.*field.floatMember);
    case FieldKind::kInt8:
      return uint8_t(params.*field.int8Member);
    case FieldKind::kUInt8:
      return params.*field.uint8Member;
  }
  return 0;
}

void setFieldBits(SoundParams& params, const SoundField& field, uint32_t bits) {
  switch (field.kind) {
    case FieldKind::kInt32:
      params.*field.int32Member = int32_t(bits);
      return;
    case FieldKind::kFloat:
      params.*field.floatMember = std::bit_cast<float>(bits);
      return;
    case FieldKind::kInt8:
      params.*field.int8Member = int8_t(uint8_t(bits));
      return;
    case FieldKind::kUInt8:
      params.*field.uint8Member = uint8_t(bits);
      return;
  }
}

double fieldValue(const SoundParams& params, const SoundField& field) {
  switch (field.kind) {
    case FieldKind::kInt32:
      return params.*field.int32Member;
    case FieldKind::kFloat:
      return params.*field.floatMember;
    case FieldKind::kInt8:
      return params.*field.int8Member;
    case FieldKind::kUInt8:
      return params.*field.uint8Member;
  }
  return 0;
}

void copyField(const SoundField& field, const SoundParams& from, SoundParams& to) {
  setFieldBits(to, field, fieldBits(from, field));
}

ParamsImage toImage(const SoundParams& params) {
  ParamsImage image{};
  for (const SoundField& field : kSoundFields) {
    const uint32_t bits = fieldBits(params, field);
    for (std::size_t i = 0; i < imageBytesOf(field.kind); ++i)
      image[field.offset + i] = uint8_t(bits >> (8 * i));
  }
  return image;
}

SoundParams fromImage(const ParamsImage& image) {
  SoundParams params;
  for (const SoundField& field : kSoundFields) {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < imageBytesOf(field.kind); ++i)
      bits |= uint32_t(image[field.offset + i]) << (8 * i);
    setFieldBits(params, field, bits);
  }
  return params;
}

}  // namespace chirpel
