// A value or an AudioError: the answer of every engine operation.
#pragma once
#include <utility>
#include <variant>

#include "velmaris/audio/types.hpp"

namespace vm::audio {

// The variant's index tells the outcome: 0 for a value, 1 for an error. Both constructors are
// implicit, so a function can return either directly. Check ok() first: reading the absent side
// throws std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AudioError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moving the value out leaves the index at 0, so ok() still returns true afterwards.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const AudioError& error() const& { return std::get<1>(v_); }
  AudioError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AudioError> v_;
};

// With no value to store, error() does not throw here: after success it gives the default record,
// BackendFailed with an empty message.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AudioError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const AudioError& error() const& { return error_; }
  AudioError&& error() && { return std::move(error_); }

 private:
  AudioError error_{};
  // Needed because AudioErrorCode has no code for success.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vm::audio
