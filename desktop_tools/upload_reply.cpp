/*
 * Parses a reply as it arrives, however the bytes are split between Feed calls, since the state,
 * the open field and the byte count stay in the object. FE makes Feed call Finish, which turns the
 * collected hex fields into the map that Find searches.
 */
#include "upload_reply.h"

#include <cstring>

#include "hex_text.h"
#include "wire_bytes.h"

namespace sendaro {

namespace {

std::string UpToZero(std::string text) {
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

size_t UploadReply::Feed(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (state_) {
      case State::BeforeStart:
        if (c == kPfStart) state_ = State::BeforeField;
        break;
      case State::BeforeField:
      case State::InField:
        if (c == kPfSep) {
          fields_.emplace_back();
          state_ = State::InField;
        } else if (c == kPfEnd) {
          Finish();
          return i + 1;
        } else if (state_ == State::InField) {
          // A byte before the first field belongs to none and is dropped.
          if (++fieldBytes_ > kMaxFieldBytes) {
            // The count runs on across fields; FD does not reset it.
            state_ = State::Failed;
            fields_.clear();
            return i + 1;
          }
          fields_.back() += static_cast<char>(c);
        }
        break;
      case State::Complete:
      // Reached only with i at 0, because the loop returns on entering either state: a later call
      // uses no bytes.
      case State::Failed: return i;
    }
  }
  return size;
}

void UploadReply::Finish() {
  // An unpaired last field is dropped: three fields give one pair. Writing i + 1 on the left also
  // keeps an empty list from wrapping size() - 1.
  for (size_t i = 0; i + 1 < fields_.size(); i += 2)
    pairs_[UpToZero(HexDecode(fields_[i]))] = UpToZero(HexDecode(fields_[i + 1]));
  fields_.clear();
  state_ = State::Complete;
}

const std::string* UploadReply::Find(const std::string& name) const {
  auto found = pairs_.find(name);
  return found == pairs_.end() ? nullptr : &found->second;
}

}  // namespace sendaro
