// The texts the walks expect, one table for both engines (texts.json).
import { readFileSync } from "node:fs";

export const texts = JSON.parse(readFileSync(new URL("./texts.json", import.meta.url), "utf8"));
