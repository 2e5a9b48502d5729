#pragma once
// Four-ink pixels (cyan, magenta, yellow, black) to the RGB they show, as the readers of CMYK
// files (JPEG, TIFF) store them: the colour PIL's convert("RGB") gives, so that a CMYK file
// reads as its peers show it. Each colour is the share of the light its ink and the black
// leave, R = (255 - K) - C (255 - K) / 255, rounded as PIL rounds.
//
// Thread safety: free functions without state.

#include <cstdint>

namespace CmykPixels
{

// width pixels of `stride` 8-bit samples, the four inks first, to width RGB pixels. Inverted
// samples (`inverted`: 255 is no ink, as Adobe's JPEG files store them) are turned into ink
// amounts first; plain ones (TIFF's: 0 is no ink) are ink amounts already.
void ToRgb(const uint8_t* cmyk, uint8_t* rgb, uint32_t width, int stride, bool inverted);

} // namespace CmykPixels
