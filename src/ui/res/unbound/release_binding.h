/* The binding of a development exe: none. It carries no package hash and installs any
   Patch.zip; only an exe made by tools/dist is bound to its package. */
