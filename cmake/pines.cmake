# Pinned BLAKE3 digests of the sample release, as `mf-publicar --pines` prints them.
# Regenerate with that command; a test keeps this file equal to its output.
set(MF_PIN_PAKVAULT "40d11964a5cec99de1e0d5f73a8443a98b527d7cd150595ed461ac909c14de1e" CACHE STRING "Pinned BLAKE3 digest of PakVault.dll")
set(MF_PIN_MFRT "0fdae2d4030ff6d747dd952d8261f9b0cbaf029cc8006eb7970f7988b76d0f3c" CACHE STRING "Pinned BLAKE3 digest of mfrt.dll")
set(MF_PIN_RENDER9 "0bf57953b1ba130d05988792bdc9606d4c5e5db1820068c677594137e208b06e" CACHE STRING "Pinned BLAKE3 digest of render9.dll")
set(MF_PIN_HUB "188e93f725b2c48f04c52b50a8c4b394c026e16ff8b9ea86556b2597fa977eb7" CACHE STRING "Pinned BLAKE3 digest of hub.exe")
set(MF_PIN_SESSION "1b6c4e5cbc1e0236ef51fb7d043fdbeda47735b4fe01a20013b6f60bb2a4a1d3" CACHE STRING "Pinned BLAKE3 digest of mf-session.exe")
