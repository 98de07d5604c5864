// An independent, deliberately plain Rijndael for the tests: a byte state of 4 rows and Nb
// columns, the S-box computed from the field inverse and the affine map, MixColumns by xtime,
// and the key expansion of the Rijndael submission for any Nk and Nb in {4, 6, 8}. It shares no
// code or tables with the library and is checked against FIPS-197 itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace textbook {

inline std::uint8_t XTime(std::uint8_t a) { return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

inline std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return p;
}

inline std::array<std::uint8_t, 256> ComputeSBox() {
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    std::uint8_t inv = 0;
    for (int y = 1; y < 256 && x != 0; ++y) {
      if (GfMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) inv = static_cast<std::uint8_t>(y);
    }
    std::uint8_t out = 0x63;
    for (int bit = 0; bit < 8; ++bit) {
      const int v = ((inv >> bit) ^ (inv >> ((bit + 4) % 8)) ^ (inv >> ((bit + 5) % 8)) ^ (inv >> ((bit + 6) % 8)) ^
                     (inv >> ((bit + 7) % 8))) & 1;
      out = static_cast<std::uint8_t>(out ^ (v << bit));
    }
    s[x] = out;
  }
  return s;
}

inline const std::array<std::uint8_t, 256>& SBox() {
  static const std::array<std::uint8_t, 256> s = ComputeSBox();
  return s;
}

class Rijndael {
 public:
  // key: nk * 4 bytes; block: nb * 4 bytes.
  Rijndael(const std::uint8_t* key, int nk, int nb) : nk_(nk), nb_(nb), nr_((nk > nb ? nk : nb) + 6), s_(SBox()) {
    for (int i = 0; i < 256; ++i) si_[s_[i]] = static_cast<std::uint8_t>(i);
    // Words w[i] as 4 bytes; w[i] = w[i - nk] ^ temp.
    w_.resize(static_cast<std::size_t>(nb_ * (nr_ + 1)));
    std::uint8_t rcon = 1;
    for (int i = 0; i < nb_ * (nr_ + 1); ++i) {
      if (i < nk_) {
        for (int j = 0; j < 4; ++j) w_[i][j] = key[4 * i + j];
        continue;
      }
      std::array<std::uint8_t, 4> temp = w_[i - 1];
      if (i % nk_ == 0) {
        temp = {s_[temp[1]], s_[temp[2]], s_[temp[3]], s_[temp[0]]};
        temp[0] ^= rcon;
        rcon = XTime(rcon);
      } else if (nk_ > 6 && i % nk_ == 4) {
        for (auto& b : temp) b = s_[b];
      }
      for (int j = 0; j < 4; ++j) w_[i][j] = static_cast<std::uint8_t>(w_[i - nk_][j] ^ temp[j]);
    }
  }

  int rounds() const { return nr_; }

  std::vector<std::uint8_t> Encrypt(const std::uint8_t* in) const {
    State st = Load(in);
    AddRoundKey(st, 0);
    for (int r = 1; r <= nr_; ++r) {
      for (auto& row : st)
        for (auto& b : row) b = s_[b];
      ShiftRows(st, false);
      if (r != nr_) MixColumns(st, false);
      AddRoundKey(st, r);
    }
    return Store(st);
  }

  std::vector<std::uint8_t> Decrypt(const std::uint8_t* in) const {
    State st = Load(in);
    AddRoundKey(st, nr_);
    for (int r = nr_ - 1; r >= 0; --r) {
      ShiftRows(st, true);
      for (auto& row : st)
        for (auto& b : row) b = si_[b];
      AddRoundKey(st, r);
      if (r != 0) MixColumns(st, true);
    }
    return Store(st);
  }

 private:
  using State = std::array<std::array<std::uint8_t, 8>, 4>;  // [row][column]

  State Load(const std::uint8_t* in) const {
    State st{};
    for (int c = 0; c < nb_; ++c)
      for (int r = 0; r < 4; ++r) st[r][c] = in[4 * c + r];
    return st;
  }

  std::vector<std::uint8_t> Store(const State& st) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * nb_));
    for (int c = 0; c < nb_; ++c)
      for (int r = 0; r < 4; ++r) out[4 * c + r] = st[r][c];
    return out;
  }

  void AddRoundKey(State& st, int round) const {
    for (int c = 0; c < nb_; ++c)
      for (int r = 0; r < 4; ++r) st[r][c] ^= w_[round * nb_ + c][r];
  }

  // Row r moves left by C_r; the offsets of the Rijndael submission are 1, 2, 3 for four and six
  // columns and 1, 3, 4 for eight.
  void ShiftRows(State& st, bool inverse) const {
    const int offsets[4] = {0, 1, nb_ == 8 ? 3 : 2, nb_ == 8 ? 4 : 3};
    for (int r = 1; r < 4; ++r) {
      std::array<std::uint8_t, 8> row{};
      for (int c = 0; c < nb_; ++c) {
        const int from = inverse ? (c - offsets[r] + nb_) % nb_ : (c + offsets[r]) % nb_;
        row[c] = st[r][from];
      }
      for (int c = 0; c < nb_; ++c) st[r][c] = row[c];
    }
  }

  void MixColumns(State& st, bool inverse) const {
    const std::uint8_t m[4] = {static_cast<std::uint8_t>(inverse ? 0x0E : 2), static_cast<std::uint8_t>(inverse ? 0x0B : 3),
                               static_cast<std::uint8_t>(inverse ? 0x0D : 1), static_cast<std::uint8_t>(inverse ? 0x09 : 1)};
    for (int c = 0; c < nb_; ++c) {
      std::uint8_t col[4];
      for (int r = 0; r < 4; ++r) col[r] = st[r][c];
      for (int r = 0; r < 4; ++r) {
        st[r][c] = static_cast<std::uint8_t>(GfMul(m[0], col[r]) ^ GfMul(m[1], col[(r + 1) % 4]) ^
                                             GfMul(m[2], col[(r + 2) % 4]) ^ GfMul(m[3], col[(r + 3) % 4]));
      }
    }
  }

  int nk_, nb_, nr_;
  std::array<std::uint8_t, 256> s_;
  std::array<std::uint8_t, 256> si_{};
  std::vector<std::array<std::uint8_t, 4>> w_;
};

}  // namespace textbook
