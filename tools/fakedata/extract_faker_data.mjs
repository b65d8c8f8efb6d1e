// Extracts the locale word lists that libs/fakedata needs from an unpacked copy of the npm package
// @faker-js/faker into resources/fakedata/<locale>.json. Only data is taken, no code; run it once
// when the lists are to be refreshed and commit the result together with resources/fakedata/README.md.
//
//   mkdir /tmp/faker && cd /tmp/faker && npm pack @faker-js/faker && tar xzf faker-js-faker-*.tgz
//   node tools/fakedata/extract_faker_data.mjs /tmp/faker/package resources/fakedata

import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, outDir] = process.argv.slice(2);
if (!packageDir || !outDir) {
  console.error('usage: node extract_faker_data.mjs <unpacked @faker-js/faker package> <output folder>');
  process.exit(2);
}

const pkg = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
const faker = await import(pathToFileURL(path.join(packageDir, 'dist', 'index.js')).href);
const all = faker.allLocales;

// Our locale name, then faker's locale chain from the most specific to the most general one.
const LOCALES = {
  it_IT: ['it'],
  en_US: ['en_US', 'en'],
  de_DE: ['de'],
  fr_FR: ['fr'],
  es_ES: ['es'],
};

function lookup(chain, section, field) {
  for (const name of chain) {
    const value = all[name]?.[section]?.[field];
    if (value !== undefined) return value;
  }
  return undefined;
}

function strings(value) {
  if (!Array.isArray(value)) return [];
  // Pattern entries ("{{...}}") are faker's own formats, not data.
  return [...new Set(value.filter((v) => typeof v === 'string' && !v.includes('{{')))];
}

function names(chain, field, kind) {
  const value = lookup(chain, 'person', field);
  if (!value) return [];
  return strings(value[kind] ?? value.generic);
}

fs.mkdirSync(outDir, { recursive: true });
for (const [locale, chain] of Object.entries(LOCALES)) {
  const data = {
    locale,
    source: { package: pkg.name, version: pkg.version, license: pkg.license, faker_locale: chain[0] },
    first_name_female: names(chain, 'first_name', 'female'),
    first_name_male: names(chain, 'first_name', 'male'),
    last_name: names(chain, 'last_name', 'generic'),
    city_name: strings(lookup(chain, 'location', 'city_name')),
    street_name: strings(lookup(chain, 'location', 'street_name')),
    street_prefix: strings(lookup(chain, 'location', 'street_prefix')),
    street_suffix: strings(lookup(chain, 'location', 'street_suffix')),
    company_legal_entity_type: strings(lookup(chain, 'company', 'legal_entity_type')),
    free_email: strings(lookup(chain, 'internet', 'free_email')),
    domain_suffix: strings(lookup(chain, 'internet', 'domain_suffix')),
  };
  for (const [key, value] of Object.entries(data)) {
    if (Array.isArray(value) && value.length === 0 && !['street_name', 'street_prefix', 'street_suffix'].includes(key)) {
      console.error(`${locale}: no data for ${key}`);
      process.exit(1);
    }
  }
  fs.writeFileSync(path.join(outDir, `${locale}.json`), JSON.stringify(data, null, 1) + '\n');
  console.log(`${locale}: ${data.first_name_female.length + data.first_name_male.length} first names, ` +
              `${data.last_name.length} last names, ${data.city_name.length} cities`);
}
