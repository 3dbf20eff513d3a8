#pragma once
// The bytes this program holds through operator new, counted as they are
// allocated and freed, for a part that measures what the engine keeps.

long long LiveHeapBytes();
