// OpenSSL objects owned by std::unique_ptr, freed by their own free function.
#pragma once
#include <memory>

template <auto free_function>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const { free_function(object); }
};

template <typename T, auto free_function>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<free_function>>;
