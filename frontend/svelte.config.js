// Every component of the front end is written with runes.
export default {
  compilerOptions: { runes: true },
};
