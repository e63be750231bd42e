// Helpers for the settings scenarios: the fake command-line program's scenario and state in the
// app's home, choosing from a labelled list, opening the settings and their panels.
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf'

function scenarioPath(app) {
  return join(app.home, 'fake-cli', 'fake-cli-scenario.json')
}

/** Replaces the fake program's rules (the next run reads them), e.g. to make a command fail. */
export function setCliRules(app, rules) {
  const scenario = JSON.parse(readFileSync(scenarioPath(app), 'utf8'))
  scenario.rules = rules
  writeFileSync(scenarioPath(app), JSON.stringify(scenario, null, 2))
}

/** What the fake program keeps for the settings (fake-settings-state.json under QUON_HOME). */
export function cliSettingsState(app) {
  try {
    return JSON.parse(readFileSync(join(app.quonHome, 'fake-settings-state.json'), 'utf8'))
  } catch {
    return null
  }
}

function findOptionInPage(label, optionText) {
  const fold = (value) => (value ?? '').replace(/\s+/g, ' ').trim()
  const field = [...document.querySelectorAll('label')].find(
    (l) => fold(l.querySelector('span')?.innerText) === fold(label) && l.querySelector('select'),
  )
  const option = [...(field?.querySelector('select')?.options ?? [])].find((o) => fold(o.text) === fold(optionText))
  return option ?? null
}

/** Chooses an entry of the list named by its label, as a person would. */
export async function chooseOption(app, label, optionText, { timeoutMs = 15_000 } = {}) {
  const id = await app.waitFor(
    async () => {
      const found = await app.session.executeScript(`return (${findOptionInPage})(...arguments)`, [label, optionText])
      return found && typeof found === 'object' ? found[ELEMENT_KEY] : null
    },
    { timeoutMs, what: `the choice "${optionText}" of "${label}"` },
  )
  await app.session.elementClick(id)
  await app.waitFor(
    () =>
      app.session.executeScript(`const o = (${findOptionInPage})(...arguments); return o !== null && o.selected`, [
        label,
        optionText,
      ]),
    { what: `"${optionText}" chosen` },
  )
}

/** Opens the settings from the rail's menu. */
export async function openSettings(app) {
  await app.clickLabel('菜单')
  await app.clickText('设置')
  await app.waitForText('设置项')
}

/** Selects a panel in the navigation of the open settings. */
export async function openPanel(app, label) {
  await app.clickText(label, { within: '[role="tablist"]' })
  await app.waitFor(
    () =>
      app.run(
        (name) => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim() === name,
        label,
      ),
    { what: `the panel ${label}` },
  )
}

/**
 * Clicks what shows the text after scrolling it to the middle of its scrolling panel: the driver
 * does not scroll a control that peeks out at the panel's bottom edge.
 */
export async function clickRevealed(app, text, options = {}) {
  await app.waitFor(
    async () => {
      try {
        const id = await app.queryText(text, options)
        if (id === null) return false
        await app.session.executeScript('arguments[0].scrollIntoView({ block: "center" })', [{ [ELEMENT_KEY]: id }])
        return true
      } catch {
        // Re-rendered between finding and scrolling: find it again.
        return false
      }
    },
    { timeoutMs: options.timeoutMs ?? 15_000, what: `the text "${text}" scrolled into view` },
  )
  await app.clickText(text, options)
}

/** Waits until the field named by its label holds the value (e.g. once a read has filled it). */
export function waitForFieldValue(app, label, value) {
  return app.waitFor(
    () =>
      app.run(
        (name, expected) => {
          const field = [...document.querySelectorAll('label')].find(
            (l) => l.querySelector('span')?.innerText.trim() === name,
          )
          return field?.querySelector('input, textarea')?.value === expected
        },
        label,
        value,
      ),
    { what: `"${value}" in the field ${label}` },
  )
}
