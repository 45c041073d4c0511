#include "app/commands.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "app/jobs.hpp"
#include "app/store.hpp"
#include "app/text.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"

namespace quorvantis_lib::commands {

std::string normalize_query(std::string_view text) {
  const std::string lowered = quorvantis_lib::text::lower(text);
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(lowered.data());
  int32_t i = 0, n = static_cast<int32_t>(lowered.size());
  bool gap = false;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool cmp_price(const Json& a, const Json& b) {
  return a.at("price").get<double>() > b.at("price").get<double>();
}

const Json* cheapest_offer(const Json& items) {
  if (!items.is_array()) return nullptr;
  const Json* best = nullptr;
  for (const auto& offer : items) {
    if (!offer.is_object() || !offer.contains("price") || !offer["price"].is_number()) continue;
    if (best == nullptr || cmp_price(*best, offer)) best = &offer;
  }
  return best;
}

using zelmor_core::json::string_at;

asio::awaitable<Answer> compare(shell::AppHandle app, std::shared_ptr<zelmor_core::Core> core,
                                std::string q) {
  const std::string norm = normalize_query(q);
  const std::string path = "/api/compare?q=" + percent_encode(norm);
  auto fetched = co_await zelmor_core::rt::blocking([&] {
    return zelmor_core::http::fetch(core->http, core->db, app, path,
                                    std::chrono::seconds(kCompareMaxAgeSec));
  });
  if (!fetched) co_return std::unexpected(fetched.error());
  Json data = std::move(fetched->data);
  if (auto id = store::find_id(core->db, norm)) {
    const Json* items = zelmor_core::json::field(data, "items");
    if (const Json* offer = items ? cheapest_offer(*items) : nullptr) {
      store::record_price(core->db, *id, (*offer)["price"].get<double>(),
                          string_at(*offer, "store"), string_at(*offer, "link"), "compare", false);
      store::touch_checked(core->db, *id);
    }
  }
  // An answer that is no object (null, an array, a text, a number) gives the page an
  // object with only the two keys, as for null.
  if (!data.is_object()) data = Json::object();
  data["cacheSource"] = fetched->source;
  data["tracked"] = store::find_id(core->db, norm).has_value();
  co_return data;
}

asio::awaitable<Answer> tracked_add(shell::AppHandle app, std::shared_ptr<zelmor_core::Core> core,
                                    std::string query, std::optional<std::string> title,
                                    std::optional<std::string> thumbnail,
                                    std::optional<double> price,
                                    std::optional<std::string> store_name,
                                    std::optional<std::string> link) {
  const std::string norm = normalize_query(query);
  if (norm.empty()) co_return std::unexpected(std::string("empty"));
  auto id = store::upsert_tracked(core->db, norm, title, thumbnail);
  if (price && id != 0)
    store::record_price(core->db, id, *price, store_name, link, "compare", false);
  emit_tracked_changed(app);
  co_return Json(id);
}

asio::awaitable<Answer> simulate_drop(shell::AppHandle app, std::int64_t id) {
  co_return co_await jobs::stage_drop(std::move(app), id);
}

void emit_tracked_changed(const shell::AppHandle& app) {
  (void)app->emit("tracked-changed", nullptr);
}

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

Json tracked_set_target(const shell::AppHandle& app, const zelmor_core::Core& core, std::int64_t id,
                        std::optional<double> target) {
  store::set_target(core.db, id, target);
  emit_tracked_changed(app);
  return nullptr;
}

}  // namespace quorvantis_lib::commands
