// Texts of the page by interface language.
export const texts = {
  en: { starting: "starting", ready: "ready" },
  cs: { starting: "spouštím", ready: "připraveno" },
  es: { starting: "iniciando", ready: "listo" },
};

export function textsFor(language) {
  return texts[language] ?? texts.en;
}
