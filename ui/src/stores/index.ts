// Everything the page keeps in local storage, apart from the language choice (see ../i18n).
export { KEYS } from "./storage";
export * from "./accounts";
export * from "./contacts";
export * from "./filters";
export * from "./scheduled";
export * from "./snoozes";
export * from "./templates";
export * from "./view";
