// Tunable white: colour temperature of device type 8 gear.
#include "gear_colour.h"

namespace quendal {

namespace {
// Mirek and kelvin are each a million divided by the other.
inline constexpr unsigned kMirekKelvinProduct = 1000000;
unsigned Reciprocal(unsigned value) { return value == 0 ? 0 : (kMirekKelvinProduct + value / 2) / value; }
}  // namespace

unsigned MirekToKelvin(unsigned mirek) { return Reciprocal(mirek); }
unsigned KelvinToMirek(unsigned kelvin) { return Reciprocal(kelvin); }

}  // namespace quendal
