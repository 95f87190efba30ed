#pragma once
// The stored parts of the bundled models and where their weights files live. The tables are
// generated at build time by tools/modelset.

#include <map>
#include <string>

namespace face {

// Part path (relative to the model folder) to scrambled text.
using PartTable = std::map<std::string, std::string>;

// The count that undoes the rotation of the stored texts.
extern const int kModelPartRotationCount;

// Model name to part table, for the 15 bundled models.
const std::map<std::string, PartTable>& modelPartTables();

// The folder of the weights resources ("detector.bin", "large.bin", "encoder.bin",
// "small.bin"): $VIVICANTO_MODEL_DIR when set, else the program's data folder's "models".
std::string modelResourceFolder();

// The landmark predictor every user of the process shares: the key-point detector's weights
// ("detector.bin", the compact copy of dlib's predictor) when the model folder holds them, else
// dlib's own file.
std::string landmarkModelPath();

}  // namespace face
