/*
 * Builds Document objects, either from freshly decoded parts or from an existing document. The two
 * images sit behind shared pointers to const, so a copy shares their pixels and costs little, and
 * neither holder can alter them for the other.
 */
#include "lq/app/core/document.h"

namespace lq::app {

// The AI layers and the host answer keep their defaults here; only copy_document carries them
// over.
std::shared_ptr<Document> new_document(std::uint32_t key, std::string name, std::filesystem::path path,
                                       std::uint8_t bits, PhotoInfo photo_info, lq::core::Rgb16Image source,
                                       lq::core::RgbaImage proxy, std::optional<ReturnLink> return_link,
                                       std::uint64_t open_ms) {
  auto doc = std::make_shared<Document>();
  doc->name = std::move(name);
  doc->path = std::move(path);
  doc->photo_info = std::move(photo_info);
  doc->source = std::make_shared<const lq::core::Rgb16Image>(std::move(source));
  doc->proxy = std::make_shared<const lq::core::RgbaImage>(std::move(proxy));
  doc->return_link = std::move(return_link);
  doc->open_ms = open_ms;
  doc->key = key;
  doc->bits = bits;
  return doc;
}

// Fields are copied one by one, so a field added to Document must be added here too, or copies
// silently lose it.
std::shared_ptr<Document> copy_document(const Document& doc) {
  auto out = std::make_shared<Document>();
  out->name = doc.name;
  out->path = doc.path;
  out->photo_info = doc.photo_info;
  out->source = doc.source;
  out->proxy = doc.proxy;
  out->return_link = doc.return_link;
  out->open_ms = doc.open_ms;
  out->key = doc.key;
  out->bits = doc.bits;
  out->ai_layers = doc.ai_layers;
  out->host_answer = doc.host_answer;
  return out;
}

}  // namespace lq::app
