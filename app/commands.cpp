#include "app/commands.hpp"

#include "app/store.hpp"

namespace quorvantis_lib::commands {

void emit_tracked_changed(const shell::AppHandle& app) { (void)app->emit("tracked-changed", nullptr); }

Json tracked_list(const zelmor_core::Core& core) {
  Json out = Json::array();
  for (const auto& item : store::list_tracked(core.db)) out.push_back(item.serialize());
  return out;
}

Json price_history(const zelmor_core::Core& core, std::int64_t id) {
  std::vector<PricePoint> points;
  {
    auto conn = core.db.lock();
    points = store::history(*conn, id, kPriceHistoryLimit);
  }
  Json out = Json::array();
  for (const auto& p : points) out.push_back(p.serialize());
  return out;
}

Json tracked_remove(const shell::AppHandle& app, const zelmor_core::Core& core, std::int64_t id) {
  store::remove_tracked(core.db, id);
  emit_tracked_changed(app);
  return nullptr;
}

Json tracked_set_target(const shell::AppHandle& app, const zelmor_core::Core& core,
                        std::int64_t id, std::optional<double> target) {
  store::set_target(core.db, id, target);
  emit_tracked_changed(app);
  return nullptr;
}

}  // namespace quorvantis_lib::commands
