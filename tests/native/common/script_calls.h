#pragma once
// Calls through the component's method and property table by script name,
// as a 1C script makes them: the fixtures of the service tests share these.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/method_table.h"
#include "frame/variant.h"

namespace script {

// Runs the method; `host` is the host's parameter array and receives what
// the handler writes back.
inline Variant Call(TMethodTable& table, const char* name, std::vector<Variant>& host) {
  const int32_t n = table.FindName(0, std::string(name));
  EXPECT_GE(n, 0) << name;
  Variant ret;
  if (n < 0) return ret;
  TVectorParams params(host);
  table.Method(n)->Execute(params, ret);
  return ret;
}

inline Variant Get(TMethodTable& table, const char* name) {
  const int32_t n = table.FindName(1, std::string(name));
  EXPECT_GE(n, 0) << name;
  Variant v;
  if (n >= 0) {
    EXPECT_TRUE(table.Prop(n)->GetValue(v)) << name;
  }
  return v;
}

inline void Set(TMethodTable& table, const char* name, const Variant& v) {
  const int32_t n = table.FindName(1, std::string(name));
  ASSERT_GE(n, 0) << name;
  EXPECT_TRUE(table.Prop(n)->SetValue(v)) << name;
}

}  // namespace script
