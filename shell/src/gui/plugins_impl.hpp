// The concrete plugin types, so the runtime can read the opener's link setting.
#pragma once

#include "builder.hpp"

namespace lumora::shell::gui {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options) : options_(options) {}
  std::string_view area() const override { return "opener"; }
  void handle(Call call, PluginHost& host) override;
  bool open_links() const { return options_.open_links; }

 private:
  OpenerOptions options_;
};

}  // namespace lumora::shell::gui
