// Build tool: turns ui/workbench.html with its linked style sheet and scripts
// into one self-contained document, adds a Content-Security-Policy that
// allows only the inlined scripts (by hash) and no fetch of any kind, and
// writes it both as an HTML file and as C++ source that embeds it.
//
//   page_inliner <workbench.html> <out.html> <out.cpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "page_inliner: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// SHA-256 (FIPS 180-4), for the script hashes of the policy.
std::array<std::uint8_t, 32> sha256(const std::string& data) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = data;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t chunk = 0; chunk < m.size(); chunk += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int j = 0; j < 4; ++j) {
        w[i] = (w[i] << 8) | static_cast<std::uint8_t>(m[chunk + i * 4 + j]);
      }
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = hh + s1 + ch + k[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(h[i] >> (24 - j * 8));
  }
  return out;
}

std::string base64(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

[[noreturn]] void die(const std::string& why) {
  std::cerr << "page_inliner: " << why << "\n";
  std::exit(1);
}

// Text inlined into a <script> or <style> element must not end it early.
void check_inlinable(const std::string& text, const std::string& name) {
  for (const char* bad : {"</script", "</style", "<!--"}) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find(bad) != std::string::npos) die(name + " contains \"" + bad + "\"");
  }
}

// Value of attribute `name` inside the tag text, or empty.
std::string attribute(const std::string& tag, const std::string& name) {
  const std::string key = name + "=\"";
  const auto at = tag.find(key);
  if (at == std::string::npos) return {};
  const auto end = tag.find('"', at + key.size());
  return end == std::string::npos ? std::string()
                                  : tag.substr(at + key.size(), end - at - key.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    die("usage: page_inliner <workbench.html> <out.html> <out.cpp> [<version>]");
  }
  const fs::path source = argv[1];
  const fs::path base = source.parent_path();
  const std::string html = read_file(source);

  std::string out;
  std::vector<std::string> hashes;
  std::size_t pos = 0;
  for (;;) {
    const auto lt = html.find('<', pos);
    if (lt == std::string::npos) {
      out.append(html, pos);
      break;
    }
    out.append(html, pos, lt - pos);
    const auto gt = html.find('>', lt);
    if (gt == std::string::npos) die("unterminated tag");
    const std::string tag = html.substr(lt, gt - lt + 1);
    pos = gt + 1;
    if (tag.rfind("<link", 0) == 0 && attribute(tag, "rel") == "stylesheet") {
      const std::string href = attribute(tag, "href");
      const std::string css = read_file(base / href);
      check_inlinable(css, href);
      out += "<style>\n" + css + "</style>";
    } else if (tag.rfind("<script", 0) == 0) {
      const std::string src = attribute(tag, "src");
      if (src.empty()) die("inline <script> blocks are not allowed in the source page");
      const std::string close = "</script>";
      if (html.compare(pos, close.size(), close) != 0) die("<script src> must be empty");
      pos += close.size();
      const std::string js = read_file(base / src);
      check_inlinable(js, src);
      hashes.push_back("'sha256-" + base64(sha256(js)) + "'");
      out += "<script>" + js + "</script>";
    } else {
      out += tag;
    }
  }

  std::string policy = "default-src 'none'; script-src";
  for (const auto& h : hashes) policy += " " + h;
  policy +=
      "; style-src 'unsafe-inline'; img-src data:; font-src 'none'; connect-src 'none'; "
      "media-src 'none'; object-src 'none'; frame-src 'none'; worker-src 'none'; "
      "base-uri 'none'; form-action 'none'";
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
  const auto head = out.find("<head>");
  if (head == std::string::npos) die("no <head> in the page");
  // The page shows the build's version; opened straight from ui/ it has none.
  std::string version_meta;
  if (argc == 5) {
    const std::string version = argv[4];
    if (version.find_first_of("\"<>&") != std::string::npos) die("unsafe version text");
    version_meta = "\n<meta name=\"application-version\" content=\"" + version + "\">";
  }
  out.insert(head + 6, "\n" + meta + version_meta);

  {
    std::ofstream html_out(argv[2], std::ios::binary);
    html_out << out;
  }
  std::ofstream cpp(argv[3], std::ios::binary);
  cpp << "// Generated from ui/ by page_inliner; do not edit.\n"
         "#include \"host/embedded_page.h\"\n\nnamespace lumerith {\nnamespace {\n"
         "constexpr char kPage[] = {\n";
  for (std::size_t i = 0; i < out.size(); ++i) {
    cpp << static_cast<int>(static_cast<signed char>(out[i])) << (i % 24 == 23 ? ",\n" : ",");
  }
  cpp << "0};\n}  // namespace\n\nstd::string_view embedded_page() { return {kPage, sizeof kPage - "
         "1}; }\n\n}  // namespace lumerith\n";
  return 0;
}
