import { describe, expect, it } from 'vitest'
import {
  BusinessProfileAnswerSchema,
  businessReadiness,
  customerTypeOptionText,
  customerTypeOptions,
  emptyBusinessForm,
  englishLabel,
  payloadFromForm,
  regionOptions,
  validateBusinessForm,
  type BusinessForm,
} from '../../../src/settings/business/businessProfile'

const LINE_ID = '6f1c2a9e-3b4d-4e8f-9a01-2c3d4e5f6a7b'

const form = (patch: Partial<BusinessForm> = {}): BusinessForm => ({
  ...emptyBusinessForm(),
  companyNameEn: 'Ningbo Haishu Precision Machinery Co., Ltd.',
  businessDescription: '数控车床出口',
  ...patch,
})

const payload = {
  company_name_zh: '宁波海曙精工',
  company_name_en: 'Ningbo Haishu',
  brand_short: '海曙',
  business_description: '数控车床',
  advantages: ['交付快'],
  product_lines: [{ product_line_id: LINE_ID, name: '数控车床', models: ['HS-460'], hs_code: '845811' }],
  target_regions: ['越南'],
  target_customer_types: ['distributor'],
}

describe('validateBusinessForm', () => {
  it.each([
    ['a complete form', form(), []],
    [
      'Latin letters, digits, blanks, a comma, full stops and parentheses',
      form({ companyNameEn: 'Acme (HK) Co., Ltd. 2' }),
      [],
    ],
    ['accented Latin letters', form({ companyNameEn: 'Société Générale' }), []],
    [
      'an English name with Chinese characters',
      form({ companyNameEn: 'Ningbo 海曙' }),
      ['英文公司全称只能包含 Latin 字母、数字、空白和标点'],
    ],
    [
      'everything missing, in order',
      form({ companyNameEn: ' ', businessDescription: '', targetCustomerTypes: [] }),
      ['英文公司全称不能为空', '主营业务不能为空', '至少选择一种目标客户类型'],
    ],
    [
      'a first product line with only a model',
      form({ productLines: [{ productLineId: LINE_ID, name: ' ', models: ['M1'], hsCode: '' }] }),
      ['产品线第 1 行缺少产品名'],
    ],
    [
      'a line with nothing filled is no issue',
      form({ productLines: [{ productLineId: LINE_ID, name: '', models: [' '], hsCode: ' ' }] }),
      [],
    ],
  ])('%s', (_name, value, issues) => {
    expect(validateBusinessForm(value)).toEqual(issues)
  })
})

describe('payloadFromForm', () => {
  it('trims texts, drops empty values and blank product lines', () => {
    const result = payloadFromForm(
      form({
        companyNameZh: ' 宁波 ',
        brandShort: ' HS ',
        advantages: [' 快 ', '', '  '],
        productLines: [
          { productLineId: 'a', name: ' 车床 ', models: [' M1 ', ''], hsCode: ' 8458 ' },
          { productLineId: 'b', name: '', models: [], hsCode: '' },
        ],
        targetRegions: [' 越南', ''],
        targetCustomerTypes: ['importer '],
      }),
    )
    expect(result).toEqual({
      company_name_zh: '宁波',
      company_name_en: 'Ningbo Haishu Precision Machinery Co., Ltd.',
      brand_short: 'HS',
      business_description: '数控车床出口',
      advantages: ['快'],
      product_lines: [{ product_line_id: 'a', name: '车床', models: ['M1'], hs_code: '8458' }],
      target_regions: ['越南'],
      target_customer_types: ['importer'],
    })
  })

  it('starts a new profile with distributors and importers ticked', () => {
    expect(emptyBusinessForm().targetCustomerTypes).toEqual(['distributor', 'importer'])
  })
})

describe('the profile answer', () => {
  it.each([
    ['a valid profile', payload, true],
    ['an extra key', { ...payload, note: 'x' }, false],
    [
      'a product line id that is not a UUID',
      { ...payload, product_lines: [{ ...payload.product_lines[0], product_line_id: 'p1' }] },
      false,
    ],
    [
      'a product line with an extra key',
      { ...payload, product_lines: [{ ...payload.product_lines[0], note: 1 }] },
      false,
    ],
    ['a missing key', { ...payload, brand_short: undefined }, false],
  ])('%s', (_name, value, valid) => {
    expect(BusinessProfileAnswerSchema.safeParse(value).success).toBe(valid)
  })
})

describe('choices', () => {
  it.each([
    ['service_provider', 'Service provider'],
    ['  end__user ', 'End user'],
    ['', ''],
  ])('the English label of %j is %j', (value, label) => {
    expect(englishLabel(value)).toBe(label)
  })

  it('offers values the profile holds but the choices dropped first, marked as existing', () => {
    const options = customerTypeOptions(
      [{ value: 'distributor', label: '经销商', group: 'buyer' }],
      ['oem_partner', 'distributor'],
    )
    expect(options.map(customerTypeOptionText)).toEqual([
      'oem_partner（Oem partner）（既有值）',
      '经销商（Distributor）',
    ])
    expect(options[0]).toMatchObject({ group: 'other', legacy: true })
    expect(regionOptions(['越南'], ['欧洲', '越南'])).toEqual([
      { value: '欧洲', legacy: true },
      { value: '越南', legacy: false },
    ])
  })
})

describe('businessReadiness', () => {
  it.each([
    ['a complete profile', JSON.stringify(payload), []],
    [
      'an empty one, in display order',
      JSON.stringify({ company_name_en: ' ', product_lines: [{ product_line_id: 'x', name: ' ' }] }),
      ['公司名称', '主营业务', '产品线', '目标客户类型'],
    ],
    [
      'product lines of another shape count as none',
      JSON.stringify({ ...payload, product_lines: [{ product_line_id: 1, name: 'x' }] }),
      ['产品线'],
    ],
  ])('%s', (_name, stdout, missing) => {
    expect(businessReadiness(stdout)?.missing).toEqual(missing)
  })

  it('is null for an answer that is not a JSON object', () => {
    expect(businessReadiness('[1]')).toBeNull()
    expect(businessReadiness('not json')).toBeNull()
  })
})
