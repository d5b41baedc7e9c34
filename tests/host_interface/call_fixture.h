// A recording fake host bound as the call in progress, for the parameter and
// layer-world tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host_interface/param_call.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {

class CallFixture : public ::testing::Test {
 protected:
  CallFixture() { Bind(); }

  // Publishes the host's current parameter array (call again after adding
  // entries: the array may move).
  void Bind() {
    pointers.clear();
    for (PF_ParamDef& def : host.Params()) pointers.push_back(&def);
    ParamCall call;
    call.inData = &host.in;
    call.outData = &host.out;
    call.params = pointers.data();
    call.numParams = static_cast<int32_t>(pointers.size());
    call.downsampledWidth = downsampledWidth;
    call.downsampledHeight = downsampledHeight;
    call.compWidth = compWidth;
    call.compHeight = compHeight;
    call.currentKeyframeFlags = keyframeFlags;
    scope.reset();
    scope = std::make_unique<ScopedParamCall>(call);
  }

  // Appends a host definition and rebinds; answers its index.
  int32_t AddHostParam(const PF_ParamDef& def) {
    const int32_t index = host.AddParam(def);
    Bind();
    return index;
  }

  FakeHost host{8, 6};
  FakeServices services;
  std::vector<PF_ParamDef*> pointers;
  int32_t downsampledWidth = 8;
  int32_t downsampledHeight = 6;
  float compWidth = 640.0f;
  float compHeight = 480.0f;
  const uint16_t* keyframeFlags = nullptr;
  std::unique_ptr<ScopedParamCall> scope;
};

}  // namespace korvo::testing
