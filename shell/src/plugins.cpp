#include "builder.hpp"

namespace lumora::shell {
namespace {
class StubPlugin final : public Plugin {
 public:
  explicit StubPlugin(std::string area) : area_(std::move(area)) {}
  std::string_view area() const override { return area_; }
  void handle(Call call, PluginHost&) override { call.reply.reject(call.command + " is not supported"); }

 private:
  std::string area_;
};
}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<StubPlugin>("dialog"); }
std::unique_ptr<Plugin> opener_plugin(OpenerOptions) { return std::make_unique<StubPlugin>("opener"); }
std::unique_ptr<Plugin> global_shortcut_plugin(std::vector<std::string>) {
  return std::make_unique<StubPlugin>("global-shortcut");
}

}  // namespace lumora::shell
