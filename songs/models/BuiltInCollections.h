#pragma once
// The two sections the songs list makes from the built-in catalogue.

#include "songs/models/SongCollection.h"

namespace songs {

// A song section with the empty title over the built-in items (fresh identifiers each call).
SongCollection makeBuiltInSongCollection();

// A song section titled by "gifMagazineTab" over the magazine items (the catalogue's, made once,
// so every magazine section holds the same identity).
SongCollection makeGifMagazineCollection(const std::vector<content::StickerModel>& magazine);

}  // namespace songs
