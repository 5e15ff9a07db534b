// The module's place in the build tree is an absolute path that differs in every clone: it is
// compiled here alone, without a header, so that only this line misses the compiler cache in a
// new clone and not the loader beside it.
const char* mirtMediaModulePath() {
    return VELKIN_MEDIA_MODULE_PATH;
}
