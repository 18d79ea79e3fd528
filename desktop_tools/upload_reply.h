#pragma once
// The upload server's reply: bytes up to FF are skipped, then each FD opens a field of hex text
// until FE. Fields pair up as name and value; each is decoded and read up to its first zero byte.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace sendaro {

class UploadReply {
 public:
  // More than this many field bytes is no reply: a reply is a few pairs, and a peer that streams
  // a field without end must not take the workstation's memory.
  static constexpr size_t kMaxFieldBytes = 1 << 20;

  // Takes received bytes; returns how many it used (it stops after FE or once it has failed).
  size_t Feed(const char* bytes, size_t size);
  bool Complete() const { return state_ == State::Complete; }
  bool Failed() const { return state_ == State::Failed; }

  // After Complete: the pairs, a later pair of a name replacing an earlier one.
  const std::map<std::string, std::string>& Pairs() const { return pairs_; }
  // The value of `name`, or nullptr.
  const std::string* Find(const std::string& name) const;

 private:
  enum class State { BeforeStart, BeforeField, InField, Complete, Failed };
  void Finish();

  State state_ = State::BeforeStart;
  std::vector<std::string> fields_;
  size_t fieldBytes_ = 0;
  std::map<std::string, std::string> pairs_;
};

}  // namespace sendaro
